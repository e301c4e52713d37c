// A static with a destructor: its constructor registers the destructor at every reset.
struct StaticsRejectedLogger {
  ~StaticsRejectedLogger();
};
StaticsRejectedLogger statics_rejected_logger;
StaticsRejectedLogger::~StaticsRejectedLogger() {}
