// Host feature queries.
#pragma once

namespace aiff::host {

// Whether the host wants files of more than two channels as mono streams.
bool MultipleSequencesEnabled();

}  // namespace aiff::host
