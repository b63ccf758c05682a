// A shared object in the bundle layout that exports a factory getter but no ModuleEntry.
extern "C" __attribute__((visibility("default"))) void* GetPluginFactory()
{
    return nullptr;
}
