// The real-time probe of sanitizer builds: the sanitizer owns the allocator and lock calls, so
// nothing is interposed and nothing is counted (RealtimeSanitizer does the checking there).
#include "realtime_probe.h"

namespace qv::test {

bool realtimeProbeActive() { return false; }
void startRealtimeWatch() {}
void stopRealtimeWatch() {}
RealtimeCounts takeRealtimeCounts() { return {}; }

}  // namespace qv::test
