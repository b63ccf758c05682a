// Implementation of the object-model test helpers and the executable's registry environment.
#include "object_test_support.h"

namespace objtest {

void CRecorder::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_ATTR(record, "Test/CRecorder", CRecorder, "alpha", attrAlpha);
    ULM_BIND_ATTR(record, "Test/CRecorder", CRecorder, "beta", attrBeta);
    ULM_BIND_ATTR(record, "Test/CRecorder", CRecorder, "gamma", attrGamma);
    ULM_BIND_ATTR(record, "Test/CRecorder", CRecorder, "fail", attrFail);
    ULM_BIND_ATTR(record, "Test/CRecorder", CRecorder, "kill", attrKill);
    ULM_BIND_EVENT(record, "Test/CRecorder", CRecorder, "ping", onPing);
    ULM_BIND_EVENT_ARGS(record, "Test/CRecorder", CRecorder, "echo", onEcho);
}

// Runs the parent's bindings first, so the record already holds "beta" from CRecorder when this
// class binds the same name to attrBetaOverride. The other names keep the handlers bound there.
void CRecorderDerived::setupClass(CClassRecord& record)
{
    CRecorder::setupClass(record);
    ULM_BIND_ATTR_NAMED(record, "Test/CRecorderDerived", CRecorderDerived, "beta", attrBetaOverride);
}

// The row with an empty tag and null functions ends the table. The array is static because callers
// keep reading it through the returned pointer after this function has left.
const ulm::CCreatorRow* testCreatorTable()
{
    static const ulm::CCreatorRow table[] = {
        {"test:derived", &CRecorderDerived::create, &CRecorderDerived::setupClass},
        {"test:recorder", &CRecorder::create, &CRecorder::setupClass},
        {"", nullptr, nullptr},
    };
    return table;
}

namespace {

// Reset comes first, so rows a test added earlier do not survive. The standard creators go in
// next, then the test rows. The error is released here after being reported.
void resetRegistry()
{
    ulm::CClassRegistry& registry = ulm::CClassRegistry::instance();
    registry.reset();
    registry.registerAllCreators();
    CError* e = registry.registerCreators(testCreatorTable());
    EXPECT_EQ(e, nullptr) << errorText(e);
    CError::release(e);
}

// The registry is process-wide: each test executable sets it up once, and fixtures that change it reset it.
class RegistryEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { resetRegistry(); }
    void TearDown() override { ulm::CClassRegistry::instance().reset(); }
};

// Initialising this global registers the environment before RUN_ALL_TESTS. GoogleTest takes
// ownership of the object, so nothing here deletes it.
const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new RegistryEnvironment);

} // namespace

ObjectFixture::ObjectFixture()
{
    resetRegistry();
    journal().clear();
    shared = new CObject;
    shared->initRoot(nullptr);
    CObject::setSharedRoot(shared);
}

// The test trees go before the shared root, and the journal is cleared last so that lines written
// during destruction do not reach the next test.
ObjectFixture::~ObjectFixture()
{
    for (CObject* root : roots)
        root->destroy();
    dropSharedRoot();
    journal().clear();
}

// Tests may call this early: the pointer is nulled, so the second call from the destructor
// destroys nothing twice.
void ObjectFixture::dropSharedRoot()
{
    CObject::setSharedRoot(nullptr);
    if (shared)
        shared->destroy();
    shared = nullptr;
}

// The root is recorded in roots and destroyed by the fixture. A test that destroys one itself must
// also take it out of that list.
CObject* ObjectFixture::makeRoot(bool withServer)
{
    CObject* root = new CObject;
    root->initRoot(withServer ? new ulm::CNotifyServerBase : nullptr);
    roots.push_back(root);
    return root;
}

CObject* ObjectFixture::add(CObject* parent, const char* tag, const char* name, bool useTemplate)
{
    CObject* child = nullptr;
    CError* e = parent->addChild(child, CString(tag), CString(name), useTemplate);
    EXPECT_EQ(e, nullptr) << errorText(e);
    CError::release(e);
    return child;
}

CObject* ObjectFixture::addInit(CObject* parent, const char* tag, const char* name)
{
    CObject* child = add(parent, tag, name);
    if (!child)
        return nullptr;
    // The three calls are evaluated left to right while the list is built, before the loop body
    // checks any result. A failing init therefore does not keep postInit and initChilds from
    // running.
    for (CError* e : {child->init(), child->postInit(), child->initChilds()})
    {
        EXPECT_EQ(e, nullptr) << errorText(e);
        CError::release(e);
    }
    return child;
}

} // namespace objtest
