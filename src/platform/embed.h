#pragma once

// Puts the bytes of `file` into the executable's read-only data between the symbols `symbol`
// and `symbol`End, followed by a zero byte, so that text files end as C strings do. The build
// names the file by its absolute path and makes the source depend on it.
#define QUORVANE_EMBED(symbol, file)     \
  asm(".section .rodata\n"               \
      ".balign 16\n"                     \
      ".global " #symbol "\n" #symbol    \
      ":\n"                              \
      ".incbin \"" file                  \
      "\"\n"                             \
      ".global " #symbol "End\n" #symbol \
      "End:\n"                           \
      ".byte 0\n"                        \
      ".previous\n")
