// The ARM back end's test images (tests/arm/fixtures), built on demand for the fault tests here too.
#include "arm/fixture_images.cpp"
