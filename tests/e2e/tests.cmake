# Build steps of tests/e2e beyond its test program (included by tests/CMakeLists.txt).
# The ARM back end's test images (tests/arm/fixtures), built before the program.
netlamp_use_arm_fixtures(e2e_tests)
target_link_libraries(e2e_tests PRIVATE nlohmann_json::nlohmann_json)  # the report test reads JSON with it
target_compile_definitions(e2e_tests PRIVATE NETLAMP_VERSION="${PROJECT_VERSION}")  # what --version and the package name
