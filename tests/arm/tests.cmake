# Build steps of tests/arm beyond its test program (included by tests/CMakeLists.txt).
# The ARM back end's test images (tests/arm/fixtures), built before the program.
netlamp_use_arm_fixtures(arm_tests)
