// A file chooser's output, as the editor reads it from the child's pipe: never a crash, and what comes out is only
// absolute, single-line paths of valid text.
#include "Platform/FileDialogBackend.h"
#include "fuzz_support.h"

#include <cstdint>
#include <string>

using fuzzsupport::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > ulm::platform::SpawnFileDialog::kOutputCap)
        return 0;
    const std::string output(reinterpret_cast<const char*>(data), size);
    for (const std::string& path : ulm::platform::SpawnFileDialog::parseOutput(output))
    {
        check(!path.empty() && path[0] == '/');
        check(path.find('\n') == std::string::npos && path.find('\0') == std::string::npos);
    }
    return 0;
}
