// The framework's name for a process-wide object built by its start-up row and freed by the row's teardown
// (Platform/ProcessGlobal.h), never by a C++ exit destructor.
#pragma once

#include "Platform/ProcessGlobal.h"

namespace ulm {

template <class T>
using CProcessGlobal = platform::ProcessGlobal<T>;

} // namespace ulm
