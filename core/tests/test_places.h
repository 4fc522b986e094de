#pragma once
// Where a test binary finds the checkout and its fixture folder (bjw_places in
// cmake/Project.cmake defines them for each test binary).

namespace bjw::places {

extern const char* const source_dir;  // the checkout
extern const char* const test_data;   // the binary's fixture folder

}  // namespace bjw::places
