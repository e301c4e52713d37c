// A constructor with a priority of its own, outside the table the reset runs.
int statics_rejected_early;
__attribute__((constructor(200))) void statics_rejected_set_early() { statics_rejected_early = 1; }
