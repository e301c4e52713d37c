/* netlamp: memory map and section layout of the STM32L053R8 image (64 KB flash, 8 KB RAM). */

ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 64K
  RAM   (rw)  : ORIGIN = 0x20000000, LENGTH = 8K
}

/* The stack starts at the top of RAM and grows down. The link must leave this much room above
   the static data: _sbrk hands out heap only up to _estack - _Min_Stack_Size. */
_estack = ORIGIN(RAM) + LENGTH(RAM);
_Min_Heap_Size = 0x200;
_Min_Stack_Size = 0x400;

/* Segments with explicit permissions: flash read/execute, RAM read/write. Left to the linker, the
   writable constructor tables would make the flash segment RWX, which newer linkers warn about. */
PHDRS
{
  flash PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
  bss PT_LOAD FLAGS(6);
  reserve PT_LOAD FLAGS(6);
}

SECTIONS
{
  /* The core fetches the initial SP and the reset vector from the first two words of flash. */
  .isr_vector :
  {
    . = ALIGN(4);
    KEEP(*(.isr_vector))
    . = ALIGN(4);
  } > FLASH :flash

  .text :
  {
    . = ALIGN(4);
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.eh_frame)
    . = ALIGN(4);
    _etext = .;
  } > FLASH

  .rodata :
  {
    . = ALIGN(4);
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  /* Unwind tables: the firmware has no exceptions, but the runtime libraries carry entries. */
  .ARM.extab :
  {
    *(.ARM.extab .ARM.extab.* .gnu.linkonce.armextab.*)
  } > FLASH

  .ARM :
  {
    __exidx_start = .;
    *(.ARM.exidx .ARM.exidx.* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > FLASH

  /* Constructor tables, run by Reset_Handler before main as one run of function addresses: the
     pre-init entries first, then the init entries in their priority order. The destructor table
     is never run (main does not return). */
  .init_array :
  {
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array*))
    PROVIDE_HIDDEN(__preinit_array_end = .);
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array*))
    PROVIDE_HIDDEN(__init_array_end = .);
  } > FLASH

  .fini_array :
  {
    PROVIDE_HIDDEN(__fini_array_start = .);
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array*))
    PROVIDE_HIDDEN(__fini_array_end = .);
  } > FLASH

  /* Initialised statics: they live in RAM, their first values follow the code in flash and
     Reset_Handler copies them word by word, so both ends are word aligned. */
  .data : ALIGN(4)
  {
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(4);
    _edata = .;
  } > RAM AT> FLASH :data
  _sidata = LOADADDR(.data);

  /* Zeroed statics, cleared word by word by Reset_Handler. */
  .bss : ALIGN(4)
  {
    _sbss = .;
    __bss_start__ = _sbss;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
    __bss_end__ = _ebss;
  } > RAM AT> RAM :bss

  /* Holds nothing. It claims the heap and stack reserves right after the static data, so the
     link fails ("will not fit in region RAM") when static data + heap + stack exceed 8 KB. */
  ._user_heap_stack (NOLOAD) :
  {
    . = ALIGN(8);
    end = .;
    _end = .;
    . = . + _Min_Heap_Size;
    . = . + _Min_Stack_Size;
    . = ALIGN(8);
  } > RAM AT> RAM :reserve

  .ARM.attributes 0 : { *(.ARM.attributes) }
}
