// The ARM back end's test images (tests/arm/fixtures, built by the build), for the fault tests here too.
#include "arm/fixture_images.cpp"
