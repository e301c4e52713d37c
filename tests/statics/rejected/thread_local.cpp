// A thread-local static: in .tbss, not in the firmware's .bss.
thread_local int statics_rejected_per_thread;
