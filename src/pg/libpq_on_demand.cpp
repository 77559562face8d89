// libpq is opened when the program first calls into it, not when the program starts: libpq
// brings some twenty libraries of its own (TLS, Kerberos, LDAP) whose loading, relocation and
// start-up code take a few milliseconds, and a process on the in-memory back end never needs
// them. Each libpq function the program uses is defined here with libpq's own signature and
// forwards to the function of the opened library.

#include <dlfcn.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// Return type, name, parameters and arguments of every libpq function the program calls.
#define MP_LIBPQ_FUNCTIONS(X)                                                                      \
  X(PGconn*, PQconnectStartParams,                                                                 \
    (const char* const* keywords, const char* const* values, int expand_dbname),                   \
    (keywords, values, expand_dbname))                                                             \
  X(PostgresPollingStatusType, PQconnectPoll, (PGconn * conn), (conn))                             \
  X(void, PQfinish, (PGconn * conn), (conn))                                                       \
  X(PQconninfoOption*, PQconninfoParse, (const char* conninfo, char** errmsg), (conninfo, errmsg)) \
  X(void, PQconninfoFree, (PQconninfoOption * options), (options))                                 \
  X(ConnStatusType, PQstatus, (const PGconn* conn), (conn))                                        \
  X(PGTransactionStatusType, PQtransactionStatus, (const PGconn* conn), (conn))                    \
  X(char*, PQerrorMessage, (const PGconn* conn), (conn))                                           \
  X(int, PQsocket, (const PGconn* conn), (conn))                                                   \
  X(int, PQsetnonblocking, (PGconn * conn, int arg), (conn, arg))                                  \
  X(PQnoticeProcessor, PQsetNoticeProcessor, (PGconn * conn, PQnoticeProcessor proc, void* arg),   \
    (conn, proc, arg))                                                                             \
  X(PGcancel*, PQgetCancel, (PGconn * conn), (conn))                                               \
  X(void, PQfreeCancel, (PGcancel * cancel), (cancel))                                             \
  X(int, PQcancel, (PGcancel * cancel, char* errbuf, int errbufsize),                              \
    (cancel, errbuf, errbufsize))                                                                  \
  X(int, PQsendQuery, (PGconn * conn, const char* query), (conn, query))                           \
  X(int, PQsendQueryParams,                                                                        \
    (PGconn * conn, const char* command, int nParams, const Oid* paramTypes,                       \
     const char* const* paramValues, const int* paramLengths, const int* paramFormats,             \
     int resultFormat),                                                                            \
    (conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat))   \
  X(int, PQsendPrepare,                                                                            \
    (PGconn * conn, const char* stmtName, const char* query, int nParams, const Oid* paramTypes),  \
    (conn, stmtName, query, nParams, paramTypes))                                                  \
  X(int, PQsendQueryPrepared,                                                                      \
    (PGconn * conn, const char* stmtName, int nParams, const char* const* paramValues,             \
     const int* paramLengths, const int* paramFormats, int resultFormat),                          \
    (conn, stmtName, nParams, paramValues, paramLengths, paramFormats, resultFormat))              \
  X(int, PQenterPipelineMode, (PGconn * conn), (conn))                                             \
  X(int, PQexitPipelineMode, (PGconn * conn), (conn))                                              \
  X(int, PQpipelineSync, (PGconn * conn), (conn))                                                  \
  X(PGpipelineStatus, PQpipelineStatus, (const PGconn* conn), (conn))                              \
  X(int, PQflush, (PGconn * conn), (conn))                                                         \
  X(int, PQconsumeInput, (PGconn * conn), (conn))                                                  \
  X(int, PQisBusy, (PGconn * conn), (conn))                                                        \
  X(PGresult*, PQgetResult, (PGconn * conn), (conn))                                               \
  X(void, PQclear, (PGresult * res), (res))                                                        \
  X(ExecStatusType, PQresultStatus, (const PGresult* res), (res))                                  \
  X(char*, PQresultErrorMessage, (const PGresult* res), (res))                                     \
  X(char*, PQresultErrorField, (const PGresult* res, int fieldcode), (res, fieldcode))             \
  X(int, PQntuples, (const PGresult* res), (res))                                                  \
  X(int, PQfnumber, (const PGresult* res, const char* field_name), (res, field_name))              \
  X(int, PQnfields, (const PGresult* res), (res))                                                  \
  X(Oid, PQftype, (const PGresult* res, int field_num), (res, field_num))                          \
  X(char*, PQgetvalue, (const PGresult* res, int tup_num, int field_num),                          \
    (res, tup_num, field_num))                                                                     \
  X(int, PQgetlength, (const PGresult* res, int tup_num, int field_num),                           \
    (res, tup_num, field_num))                                                                     \
  X(int, PQgetisnull, (const PGresult* res, int tup_num, int field_num),                           \
    (res, tup_num, field_num))                                                                     \
  X(char*, PQcmdTuples, (PGresult * res), (res))                                                   \
  X(char*, PQcmdStatus, (PGresult * res), (res))                                                   \
  X(void, PQfreemem, (void* ptr), (ptr))

namespace {

// The table of opened functions, one pointer for each entry of the list. A table that open_libpq()
// returns holds no null pointer, because a failed lookup ends the process there; the forwarders
// rely on this and call through it unchecked.
struct Libpq {
// Only `name` is used here. For PQfinish the line becomes `decltype(&::PQfinish) PQfinish =
// nullptr;`, a pointer of type void (*)(PGconn*). The type thus comes from the declaration in
// libpq-fe.h, and the leading `::` picks that global function rather than the member of the same
// name.
#define MP_LIBPQ_POINTER(result, name, parameters, arguments) decltype(&::name) name = nullptr;
  MP_LIBPQ_FUNCTIONS(MP_LIBPQ_POINTER)
#undef MP_LIBPQ_POINTER
};

// The program cannot go on without the database library it was built for; it says why once,
// in one write, and ends.
[[noreturn]] void fail(const char* what) {
  // dlerror() returns null when it has no error to report, and building a string from a null
  // pointer is undefined, hence the substitute text.
  const std::string line =
      std::string("libpq cannot be loaded: ") + (what == nullptr ? "unknown error" : what) + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  // Ends the process without running static destructors or atexit handlers. The first libpq call
  // can come on any thread, while others are still using the objects those would destroy.
  std::_Exit(EXIT_FAILURE);
}

// Opens the library and looks up the whole list before returning, so a function that is missing
// shows at the first libpq call of any kind, not later in the middle of some exchange. The handle
// is neither kept nor closed: the library must stay loaded for as long as the pointers may be
// called, which is until the process ends.
Libpq open_libpq() {
  // RTLD_NOW resolves the library's own undefined symbols at once, so that a missing one fails
  // here with a message instead of at a later call. RTLD_LOCAL keeps its symbols from being used
  // to resolve those of libraries loaded afterwards.
  void* library = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) fail(::dlerror());
  Libpq loaded;
// `#name` makes the entry's name the string to look up, such as "PQfinish". The lookup must go
// through `library`: a search of the whole program could find the forwarder of the same name
// defined below, which would then call itself without end. Each pointer is checked before the next
// lookup, so that dlerror() still speaks of this function. A libpq.so.5 too old to have the
// pipeline functions, for example, ends the process here.
#define MP_LIBPQ_RESOLVE(result, name, parameters, arguments)                 \
  loaded.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
  if (loaded.name == nullptr) fail(::dlerror());
  MP_LIBPQ_FUNCTIONS(MP_LIBPQ_RESOLVE)
#undef MP_LIBPQ_RESOLVE
  return loaded;
}

// Every forwarder comes through here. The first call opens the library while the language makes
// other threads that arrive meanwhile wait for the static to be ready, so it is opened once and
// none sees a half-filled table. Later calls only find it initialised.
const Libpq& libpq() {
  static const Libpq loaded = open_libpq();
  return loaded;
}

}  // namespace

extern "C" {
// For PQstatus this gives `ConnStatusType PQstatus(const PGconn* conn) { return
// libpq().PQstatus(conn); }`. `parameters` and `arguments` bring their own parentheses, which also
// keep their commas from splitting the macro's arguments. Returning a void expression is allowed
// in a void function, so PQfinish and its like need no form of their own.
#define MP_LIBPQ_FORWARD(result, name, parameters, arguments) \
  result name parameters { return libpq().name arguments; }
// C linkage matches the declarations in libpq-fe.h, so callers include that header as usual and
// link to these definitions. A libpq function that is not in the list gets no forwarder: a new one
// is added there, and its pointer, lookup and forwarder follow.
MP_LIBPQ_FUNCTIONS(MP_LIBPQ_FORWARD)
#undef MP_LIBPQ_FORWARD
}
