// The package record, read by the system's package tools out of the
// executable: magic, version 1, package name, the text "3", final 0.
extern "C" __attribute__((used, section(".kivos.pkgmeta"), aligned(4))) const char g_pkgmeta_0[20] =
    "KPKG\x01\0\0\0panedeck\0003\0";
