// The collector's reserved audio notice queue made full, as a burst on the audio thread would leave it, so that
// the next post from an audio thread is refused.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "Audio/CAudioEnv.h"
#include "Audio/CAudioParamCollector.h"

namespace noticetest {

// Turns the queue on and fills it with calls to no receiver (a drain delivers nothing for them); returns how
// many went in.
inline int32_t fillAudioNotices(ulm::CAudioParamCollector& collector)
{
    collector.setAudioNoticeQueue(true);
    ulm::CAudioEnv::CAudioThreadScope audio;
    int32_t filled = 0;
    while (collector.postNotification(nullptr, 0, 0.0))
        if (++filled > int32_t(4 * ulm::CAudioParamCollector::kAudioNoticeSlots))
        {
            ADD_FAILURE() << "the audio notice queue takes every call";
            break;
        }
    return filled;
}

} // namespace noticetest
