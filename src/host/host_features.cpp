/*
 * Forwards the query to the host's feature library, caching no answer.
 */
#include "host/host_features.h"

#include "holm/feature.h"

namespace aiff::host {

bool MultipleSequencesEnabled() { return Holm::Feature::MultipleSequences(); }

}  // namespace aiff::host
