// Process entry. The kernel enters _start, the first code of the text, with
// the argument count at the stack pointer and the argument vector right
// after it. _start calls main and hands its result to _exit.
#include <unistd.h>

extern "C" int main(int argc, char** argv);

extern "C" __attribute__((naked, noreturn, used, section(".text.entry"))) void _start(void) {
  asm volatile(
      "xorl %ebp, %ebp\n\t"  // the outermost frame: no caller above it
      "movl (%esp), %eax\n\t"
      "leal 4(%esp), %ecx\n\t"
      "andl $-16, %esp\n\t"
      "subl $4, %esp\n\t"
      "pushl %ecx\n\t"
      "pushl %eax\n\t"
      "call main\n\t"
      "pushl %eax\n\t"
      "call _exit\n"
      ".hang:\n\t"
      "jmp .hang");
}
