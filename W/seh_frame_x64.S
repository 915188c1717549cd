/* The x64 half of W::try_except: a function whose unwind information names a language handler.
   The system's dispatcher calls cv_frame_handler for every exception that passes this frame;
   cv_framed_call_resume is where the handler's unwind lands. Written for both GNU as and the
   integrated assembler of clang. */
        .text
        .globl  cv_framed_call
        .globl  cv_framed_call_resume
        .def    cv_framed_call; .scl 2; .type 32; .endef
        .seh_proc cv_framed_call
cv_framed_call:                         /* (body %rcx, argument %rdx, data %r8) */
        subq    $40, %rsp               /* the callee's home area, then data */
        .seh_stackalloc 40
        .seh_endprologue
        .seh_handler cv_frame_handler, @except
        movq    %r8, 32(%rsp)
        movq    %rcx, %rax
        movq    %rdx, %rcx
        callq   *%rax
        movl    $1, %eax
cv_framed_call_resume:                  /* %rax: 1 from above, 0 from the unwind */
        addq    $40, %rsp
        ret
        .seh_endproc
