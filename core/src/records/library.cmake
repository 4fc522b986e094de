# Randomness for new UUIDs.
target_link_libraries(core_records PUBLIC PkgConfig::SODIUM)
