#pragma once
// The module loggers live in the runtime, so the libraries below the backend log the same way.
#include "runtime/module_log.h"
