// A static in a section of its own (-fdata-sections), which the reset between runs would miss.
int statics_rejected_counter = 1;
