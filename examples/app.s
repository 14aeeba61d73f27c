	.section .text,"ax"
	.byte 0x10, 0x20, 0x30, 0x40
	.section .rodata,"a"
	.ascii "flr"
