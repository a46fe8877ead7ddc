#pragma once
// How long a test of each kind may take before its time is shown as high (warn) or too
// high (critical): set from the environment, read when a test is judged.

#include <chrono>

#include "harness/registration.hpp"

namespace harness::detail {

struct TimeThreshold {
    std::chrono::milliseconds warn;
    std::chrono::milliseconds critical;
};

struct TimeThresholds {
    TimeThreshold unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
    TimeThreshold integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
    TimeThreshold doc{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};

    constexpr const TimeThreshold& for_kind(TestKind kind) const {
        switch (kind) {
            case TestKind::Unit:
                return unit;
            case TestKind::Doc:
                return doc;
            case TestKind::Integration:
            case TestKind::Unclassified:
                break;
        }
        return integration;
    }
};

}  // namespace harness::detail
