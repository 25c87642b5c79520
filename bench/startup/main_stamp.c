// Preloaded into a program by startup_bench.sh: notes the moment its main() begins, after the
// dynamic loader has loaded, relocated and initialised every shared object it needs. It wraps
// __libc_start_main, which the program's entry code calls once the loader is done, and writes
// "main_ns=<CLOCK_MONOTONIC nanoseconds> objects=<shared objects loaded by then>" to the file
// named by QM_MAIN_STAMP_FILE (the count leaves out this one, the vDSO and the program).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef int (*main_fn)(int, char**, char**);
typedef int (*start_fn)(main_fn, int, char**, void (*)(void), void (*)(void), void (*)(void), void*);

static main_fn real_main;

static int count_object(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  const char* name = info->dlpi_name;
  if (name && name[0] == '/' && !strstr(name, "bench_main_stamp")) ++*(int*)data;
  return 0;
}

static int stamped_main(int argc, char** argv, char** envp) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const char* path = getenv("QM_MAIN_STAMP_FILE");
  if (path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      int objects = 0;
      dl_iterate_phdr(count_object, &objects);
      char line[96];
      int n = snprintf(line, sizeof line, "main_ns=%lld objects=%d\n",
                       (long long)now.tv_sec * 1000000000LL + now.tv_nsec, objects);
      if (n > 0) (void)!write(fd, line, (size_t)n);
      close(fd);
    }
    unsetenv("QM_MAIN_STAMP_FILE");
    unsetenv("LD_PRELOAD");  // not into the programs this one starts
  }
  return real_main(argc, argv, envp);
}

int __libc_start_main(main_fn main, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtld_fini)(void), void* stack_end) {
  start_fn real = (start_fn)dlsym(RTLD_NEXT, "__libc_start_main");
  real_main = main;
  return real(stamped_main, argc, argv, init, fini, rtld_fini, stack_end);
}
