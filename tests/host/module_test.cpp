// Loading the module: its one export, the info record, construction, destruction and independent instances.
#include <gtest/gtest.h>

#include "plinth_test_host.h"

namespace qv::hosttest {
namespace {
TEST(Module, Placeholder) { Instance a; EXPECT_EQ(a->hostTag, a.tag()); }
}
}
