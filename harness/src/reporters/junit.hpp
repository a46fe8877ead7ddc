#pragma once
// One JUnit XML document, written when the run ends (experimental; also the file
// named by XML_OUTPUT_FILE), or when it is cut short: then the tests that were running
// are errors with their output so far, so that the document stays whole.

#include "reporter_base.hpp"

namespace harness::detail {

class JunitReporter final : public CollectingReporter {
  public:
    using CollectingReporter::CollectingReporter;

    void run_finished(const RunSummary& summary) override;
    void run_cut_short(const CutShort& end, TextSink& out) override;
};

}  // namespace harness::detail
