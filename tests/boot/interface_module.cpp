// Stand-ins for modules built against another interface than the program's, loaded by the shared
// module tests. QM_OLDER_INTERFACE: the first interface, whose entry took only the host and
// returned its object, never reading the host's version; its object's first call sits where
// today's `recognizer()` is. Otherwise a later interface, which answers with its own number.
#include <cstdint>

namespace {

struct OlderModule {
  virtual ~OlderModule() = default;
  virtual int older_first_call() { return 0; }  // where today's program would call recognizer()
};

}  // namespace

#ifdef QM_OLDER_INTERFACE
struct OlderHost {
  int version;
  void (*write_log)(const void*);
};
// A static object: the program never deletes what a module of another interface gives, so an
// allocated one would be reported as a leak.
extern "C" __attribute__((visibility("default"))) void* quimbral_text_recognizer(const OlderHost*) {
  static OlderModule made;
  return &made;
}
extern "C" __attribute__((visibility("default"))) void* quimbral_service_backend(const OlderHost*) {
  static OlderModule backend;
  return &backend;
}
#else
// Its answer is larger; as every interface does, it writes only the first two fields for a host
// of another interface (the host's own first field tells it).
struct LaterAnswer {
  std::uint32_t interface;
  std::uint32_t size;
  void* made;
  void* more;  // what the later interface added
};
struct Host {
  std::uint32_t interface;
};
void answer_for(const Host* host, LaterAnswer* answer, void* made) {
  answer->interface = 99;
  answer->size = sizeof(LaterAnswer);
  if (host && host->interface == 99) {
    answer->made = made;
    answer->more = nullptr;
  }
}
extern "C" __attribute__((visibility("default"))) void quimbral_text_recognizer(const Host* host, LaterAnswer* answer) {
  static OlderModule made;
  answer_for(host, answer, &made);
}
extern "C" __attribute__((visibility("default"))) void quimbral_service_backend(const Host* host, LaterAnswer* answer) {
  static OlderModule made;
  answer_for(host, answer, &made);
}
#endif
