/* Layout of a kiv executable: the text at 0x400000 with _start its first
 * code, then the read-only data and the two metadata records in one
 * read-only segment, then the writable data and bss. Each segment starts on
 * a page of its own so that each keeps its own protection. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

PHDRS
{
  text PT_LOAD FLAGS(5);   /* read, execute */
  rodata PT_LOAD FLAGS(4); /* read */
  data PT_LOAD FLAGS(6);   /* read, write */
}

SECTIONS
{
  . = 0x400000;
  .text : {
    KEEP(*(.text.entry))
    *(.text .text.*)
  } :text

  . = ALIGN(0x1000);
  .rodata : { *(.rodata .rodata.*) } :rodata
  .kivos.cmdmeta : ALIGN(32) { KEEP(*(.kivos.cmdmeta)) } :rodata
  .kivos.pkgmeta : ALIGN(4) { KEEP(*(.kivos.pkgmeta)) } :rodata

  . = ALIGN(0x1000);
  .data : { *(.data .data.*) } :data
  .bss : { *(.bss .bss.* COMMON) } :data

  /* Nothing runs before main: static constructors would never be called. */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) } :data
  ASSERT(SIZEOF(.init_array) == 0, "kiv programs must not have static constructors")

  /DISCARD/ : { *(.eh_frame .eh_frame_hdr .note .note.* .comment .got .got.plt .interp) }
}
