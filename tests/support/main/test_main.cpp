// Entry of every test program. Death tests re-execute the program ("threadsafe" style) because
// the simulated board runs many host threads.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
