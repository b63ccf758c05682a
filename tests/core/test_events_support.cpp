/*
 * Records what test objects do as text and replaces a bridge's own delivery with a queue that the
 * test empties by hand. Probe handlers append lines to the shared journal, while a post to the
 * queue bridge waits as a copy until deliver() passes it to the owner. The fixture registers the
 * test classes in its constructor, because makeScene() creates its objects by those class names.
 */
#include "event_test_support.h"

namespace evtest {

// Joins the entries in the map's iteration order, so sender=me and tag=in give "sender=me;tag=in";
// an empty map gives an empty string.
std::string dump(const CAttributeMap& map)
{
    std::string out;
    for (const CAttributeMap::Node& node : map)
    {
        if (!out.empty())
            out += ";";
        CAttribute value(node.value);
        out += str(node.key) + "=" + str(value.getString());
    }
    return out;
}

void CProbe::setupClass(CClassRecord& record)
{
    CObject::setupClass(record);
    ULM_BIND_EVENT(record, "Test/CProbe", CProbe, "ping", onPing);
    ULM_BIND_EVENT_ARGS(record, "Test/CProbe", CProbe, "note", onNote);
    ULM_BIND_EVENT_ARGS(record, "Test/CProbe", CProbe, "hook", onHook);
}

CError* CProbe::onPing()
{
    journal().push_back(str(getName()) + ":ping");
    return nullptr;
}

CError* CProbe::onNote(CAttributeMap& arguments)
{
    journal().push_back(str(getName()) + ":note " + dump(arguments));
    return nullptr;
}

CError* CProbe::onHook(CAttributeMap& arguments)
{
    // Written before the hook runs, so lines from a nested send come after this one.
    journal().push_back(str(getName()) + ":hook " + str(arguments.getOrAdd("event-name").getString()));
    return hook ? hook(*this, arguments) : nullptr;
}

CError* CQueueBridge::postEvent(const CAttributeMap& arguments)
{
    if (refuse)
        return ULM_ERROR(nullptr, "Test/CQueueBridge", ulm::emptyString(), "@ulmstr_CQueueBridge_postEvent_Refused Refused.");
    posted.push_back(std::make_unique<CAttributeMap>(arguments));
    return nullptr;
}

std::vector<std::string> CQueueBridge::deliver()
{
    std::vector<std::unique_ptr<CAttributeMap>> batch;
    // Emptying the queue first keeps the loop valid when a handler posts again; that post waits
    // for the next deliver().
    batch.swap(posted);
    std::vector<std::string> errors;
    for (auto& copy : batch)
        if (CError* e = m_owner.handleBridgedEvent(*copy))
        {
            errors.push_back(errorText(e));
            CError::release(e);
        }
    return errors;
}

namespace {

const ulm::CCreatorRow kEventTestTable[] = {
    {"test:bridge-owner", &CBridgeOwner::create, &CObject::setupClass},
    {"test:probe", &CProbe::create, &CProbe::setupClass},
    {"", nullptr, nullptr},
};

} // namespace

EventFixture::EventFixture()
{
    CError* e = ulm::CClassRegistry::instance().registerCreators(kEventTestTable);
    EXPECT_EQ(e, nullptr) << errorText(e);
    CError::release(e);
}

CObject* EventFixture::makeServerRoot()
{
    CObject* root = new CObject;
    root->initRoot(new ulm::CNotifyServer);
    roots.push_back(root);
    return root;
}

void EventFixture::makeScene()
{
    root = makeServerRoot();
    ui = static_cast<CBridgeOwner*>(addInit(root, "test:bridge-owner", "ui"));
    sender = probe(root, "sender");
}

std::vector<CProbe*> EventFixture::probesByAddress(CObject* parent, const char* base, int count)
{
    std::vector<CProbe*> probes;
    for (int i = 0; i < count; ++i)
        probes.push_back(probe(parent, base));
    // Dispatch calls listeners in address order, which need not be creation order, so sorting lets
    // a test know who is called first.
    std::sort(probes.begin(), probes.end());
    return probes;
}

void EventFixture::send(CObject* sender, const char* event, CAttributeMap& arguments, bool forceBridged)
{
    CError* e = sender->sendEvent(CString(event), arguments, forceBridged);
    EXPECT_EQ(e, nullptr) << errorText(e);
    CError::release(e);
}

} // namespace evtest
