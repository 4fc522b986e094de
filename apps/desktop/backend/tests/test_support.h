#pragma once
// Helpers of the back-end tests: a temporary folder removed at the end
// (temp_dir.h), whole file reads and writes (test_files.h), and capture of
// one module's log lines (log_capture.h).
#include "log_capture.h"
#include "temp_dir.h"
#include "test_files.h"
