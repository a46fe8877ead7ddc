#pragma once
// One JUnit XML document, written when the run ends (experimental; also the file
// named by XML_OUTPUT_FILE).

#include "reporter_base.hpp"

namespace harness::detail {

class JunitReporter final : public CollectingReporter {
  public:
    using CollectingReporter::CollectingReporter;

    void run_finished(const RunSummary& summary) override;
};

}  // namespace harness::detail
