// The panedeck command and its command record.

// The command record, read by the system's command tools out of the
// executable: magic, version 1, description, command name, final 0.
extern "C" __attribute__((used, section(".kivos.cmdmeta"), aligned(32)))
const char g_cmdmeta_0[44] = "KCMD\x01\0\0\0Open compositor panedeck.\0panedeck\0";

extern "C" int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return 0;
}
