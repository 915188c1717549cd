/* The x86 half of a guarded region's view of C++ exceptions. This compiler's x86 C++ exceptions
   do not pass structured-exception frames: they unwind by their own tables, which name for each
   function a routine that is asked, before anything unwinds, whether the exception ends there.
   cv_region_call names cv_region_personality, which answers by reporting the exception on the
   thrower's stack. Written for both GNU as and the integrated assembler of clang. */
        .text
        .globl  _cv_region_call
        .def    _cv_region_call; .scl 2; .type 32; .endef
_cv_region_call:                        /* (body, argument), both on the stack */
        .cfi_startproc
        .cfi_personality 0, _cv_region_personality
        pushl   %ebp
        .cfi_def_cfa_offset 8
        .cfi_offset %ebp, -8
        movl    %esp, %ebp
        .cfi_def_cfa_register %ebp
        subl    $8, %esp
        movl    12(%ebp), %eax
        movl    %eax, (%esp)
        call    *8(%ebp)
        leave
        .cfi_def_cfa %esp, 4
        ret
        .cfi_endproc
