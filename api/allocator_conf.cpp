// jemalloc's settings, read by jemalloc when it starts (it looks this symbol
// up in the executable). Compiled only into a binary linked with jemalloc.
//
// background_thread: a thread of jemalloc's own returns freed pages to the
// system after the decay time (10 s by default), so memory comes back after
// a spike even when the service then stays idle and never calls malloc
// again. Without it jemalloc only purges while allocating. Its thread starts
// with every signal blocked, so the exit-signal watcher stays the only one to
// see SIGTERM and SIGINT.
extern "C" {
// NOLINTNEXTLINE: the name and type are jemalloc's.
const char* malloc_conf = "background_thread:true";
}
