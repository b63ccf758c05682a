// Areas without views: a recording update handler and a small owner of an area tree.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core/CError.h"
#include "UI/CViewArea.h"

namespace uitest {

// Records every report an area makes to its view.
struct RecordingHandler : ulm::CViewAreaUpdateHandler
{
    struct SReport
    {
        double total[4];
        double clip[4];
    };

    ulm::CError* handleViewAreaUpdate(const double* total, const double* clip) override
    {
        SReport r;
        for (int i = 0; i < 4; ++i)
        {
            r.total[i] = total[i];
            r.clip[i] = clip[i];
        }
        reports.push_back(r);
        if (onReport)
            onReport();
        if (failReports)
            return ULM_ERROR(nullptr, "Test/RecordingHandler", ulm::emptyString(),
                             "@ulmstr_Test_handleViewAreaUpdate_Failed Report refused.");
        return ulm::CViewAreaUpdateHandler::handleViewAreaUpdate(total, clip);
    }
    ulm::CError* updateContentSize() override
    {
        ++contentUpdates;
        return onContent ? onContent() : nullptr;
    }

    std::vector<SReport> reports;
    int contentUpdates = 0;
    bool failReports = false;
    std::function<ulm::CError*()> onContent;
    std::function<void()> onReport;
};

// A root area and the areas added under it, each with its own recording handler; released children first.
class AreaTree
{
public:
    AreaTree() : m_root(std::make_unique<ulm::CViewArea>(&m_rootHandler, nullptr, false)) {}
    ~AreaTree()
    {
        while (!m_areas.empty())
            remove(m_areas.back().area);
    }

    ulm::CViewArea* root() const { return m_root.get(); }
    ulm::CValueNetwork& network() const { return *m_root->network(); }

    ulm::CViewArea& add(ulm::CViewArea& parent, bool scrollable = false) { return add(&parent, scrollable); }
    ulm::CViewArea& add(ulm::CViewArea* parent, bool scrollable = false)
    {
        auto handler = std::make_unique<RecordingHandler>();
        auto* area = new ulm::CViewArea(handler.get(), parent, scrollable);
        m_areas.push_back({area, std::move(handler)});
        return *area;
    }
    RecordingHandler& handler(const ulm::CViewArea& area)
    {
        return static_cast<RecordingHandler&>(*area.handler());
    }
    RecordingHandler& rootHandler() { return m_rootHandler; }

    // Releases an area and everything below it, the deepest first.
    void remove(ulm::CViewArea* area)
    {
        while (!area->children().isEmpty())
            remove(area->children().last());
        for (size_t i = 0; i < m_areas.size(); ++i)
            if (m_areas[i].area == area)
            {
                delete area;
                m_areas.erase(m_areas.begin() + long(i));
                return;
            }
    }

    // A plain value for a variable, as a parent's layout or a test would give it.
    void set(ulm::CViewArea& a, int32_t k, double v) { network().setValue(a.nodeIndex(k), v); }
    bool hasFormula(const ulm::CViewArea& a, int32_t k) const
    {
        return !network().node(a.nodeIndex(k))->formula.isEmpty();
    }

    // The contents of a live queue.
    std::vector<ulm::CViewArea*> contents(ulm::EAreaQueue kind) const
    {
        std::vector<ulm::CViewArea*> out;
        if (const ulm::CAreaQueue* q = network().queue(kind))
            out.assign(q->begin(), q->end());
        return out;
    }
    std::vector<ulm::CViewArea*> layoutQueue() const { return contents(ulm::kLayoutQueue); }
    std::vector<ulm::CViewArea*> updateQueue() const { return contents(ulm::kUpdateQueue); }

    // Drops every queued request.
    void drain()
    {
        for (ulm::EAreaQueue q : {ulm::kLayoutQueue, ulm::kContentQueue, ulm::kRepaintQueue, ulm::kUpdateQueue})
            ulm::CValueNetwork::releaseQueue(network().detachQueue(q));
    }

private:
    struct SOwned
    {
        ulm::CViewArea* area;
        std::unique_ptr<RecordingHandler> handler;
    };

    RecordingHandler m_rootHandler;
    std::unique_ptr<ulm::CViewArea> m_root;
    std::vector<SOwned> m_areas;
};

} // namespace uitest
