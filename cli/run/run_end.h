// What a run leaves behind that only the run itself knows about.
#pragma once

namespace varo::cli {

// At the end of every run, whatever the command's result: first leaves the
// end to a stop under way (it never returns then); otherwise drops the beside
// stages no result was placed from, hands back the document folders of
// forgotten outputs that no finishing sweep settled, takes back the empty folders the run
// created, and removes the recognition caches whose removal waited for the
// run's end. Never fails.
void run_leftovers_clear();

}  // namespace varo::cli
