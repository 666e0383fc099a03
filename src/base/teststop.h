#pragma once
// Named steps at which an end-to-end test can freeze the launcher and kill it. Active only
// in builds configured for tests (KESTRO_ALLOW_BASE_URL_OVERRIDE); elsewhere a no-op.

namespace kestro {

// When KESTRO_TEST_STOP_AT names step, writes "kestro: stopped at <step>" to stderr and
// stops the whole process (SIGSTOP), once per process.
void TestStop(const char *step);

// A build made for a test (its image ends with "\nkestro-test-die-at=<step>\n", or
// "hang-at") dies at step (SIGKILL), or stops answering there for good.
void TestDie(const char *step);

} // namespace kestro
