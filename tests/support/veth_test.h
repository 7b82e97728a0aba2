// A test on a veth pair, vA and vB, in a network namespace of its own, which
// the test's thread enters for the test's length; skipped without root.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/network_namespace.h"

namespace drivercap::testing {

class veth_test_base : public ::testing::Test {
  protected:
    // Derived fixtures call this first, and stop when it skipped or failed
    // (IsSkipped(), HasFatalFailure()).
    void SetUp() override {
        if (!is_root()) GTEST_SKIP() << "needs root to make a network namespace";
        ASSERT_TRUE(ns.ready()) << "could not make the namespace " << ns.name();
        ASSERT_TRUE(ns.enter());
    }
    // Derived fixtures release what they opened in the namespace first.
    void TearDown() override { ns.leave(); }

    veth_namespace ns;
};

}  // namespace drivercap::testing
