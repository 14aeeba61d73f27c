/* 16 KiB of flash at 0x08000000, as a small STM32 has. The application
   runs from __app_start to __app_end (its .data's load image included),
   and the bootloader finds its CRC-32 at __app_crc, just after it: a
   place no section fills, so that the release step stores it there. */
MEMORY {
  FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 16K
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 4K
}
_estack = ORIGIN(RAM) + LENGTH(RAM);
__app_start = ORIGIN(FLASH);
SECTIONS {
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH
  .text : { *(.text*) *(.rodata*) } > FLASH
  .data : { *(.data*) } > RAM AT > FLASH
  .bss : { *(.bss*) } > RAM
  __app_end = LOADADDR(.data) + SIZEOF(.data);
  __app_crc = ALIGN(__app_end, 4);
}
