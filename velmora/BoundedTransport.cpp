/*
 * Keeps each SDK call within a byte budget and a time budget by putting Python subclasses in place
 * of the TLS socket, the urllib3 HTTPS pool and the requests adapter, all built once per module
 * object with type(). SendBounded first mounts the bounded adapter on the client's session, then
 * opens a BoundsScope that installs per-thread bounds for the length of the SDK call. The
 * adapter's pool managers use the bounded pool class. Each new connection of that pool gets a TLS
 * context whose sockets are BoundedSSLSocket. That socket's read and handshake cut the socket
 * time-out to the time left, and its reads count received bytes against the thread's bounds. Past
 * either bound one of the module's two exception classes is raised, and BoundOf recognises it
 * afterwards.
 */
#include "velmora/BoundedTransport.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "velmora/ModuleState.h"
#include "velmora/PythonCalls.h"

namespace corvane::velmora {
namespace {

using Clock = std::chrono::steady_clock;

// The bounds of the call under way on this thread (null: none). A module
// function called from within a call (only substitutes do that) has bounds
// of its own and gives the outer ones back when it returns.
struct AnswerBounds {
    // Fixed once per call, so every read and handshake in the call shares one deadline and many
    // short waits together last at most kCallTimeLimit.
    Clock::time_point deadline;
    // Running total of bytes read by bounded sockets during this call, across every connection it
    // uses, checked against kMaxAnswerBytes after each read.
    std::size_t received = 0;
    AnswerBounds* outer = nullptr;
};

// Only BoundsScope sets it. The bounded socket methods act as their base methods while it is null,
// so a socket used outside SendBounded has no bounds.
thread_local AnswerBounds* t_bounds = nullptr;

class BoundsScope {
public:
    // Pushes these bounds over the current ones and the destructor pops them, so scopes nest as
    // the C++ stack does.
    BoundsScope() {
        bounds_.deadline = Clock::now() + kCallTimeLimit;
        bounds_.outer = t_bounds;
        t_bounds = &bounds_;
    }
    // Runs on every exit from the scope, including when the SDK call raised, so the outer bounds
    // always come back.
    ~BoundsScope() { t_bounds = bounds_.outer; }
    // A copy would hold bounds that t_bounds does not point to, and t_bounds would be reset twice.
    BoundsScope(const BoundsScope&) = delete;
    BoundsScope& operator=(const BoundsScope&) = delete;

private:
    AnswerBounds bounds_;
};

// Negative once the deadline has passed: with a deadline 30 s after the start, at 31 s this gives
// -1.0.
double SecondsLeft(const AnswerBounds& bounds) {
    return std::chrono::duration<double>(bounds.deadline - Clock::now()).count();
}

void RaiseTooSlow(const TransportObjects& transport) {
    PyErr_Format(transport.answerTooSlow, "the service gave no whole answer within %d s",
                 static_cast<int>(kCallTimeLimit.count()));
}

void RaiseTooLong(const TransportObjects& transport) {
    PyErr_Format(transport.answerTooLong, "the service's answer is longer than %zu bytes",
                 kMaxAnswerBytes);
}

// base(self, *args, **kwargs) of a socket operation with the socket's time-out
// cut to what is left of the call (and put back afterwards); a time-out at
// the call's end becomes the module's own. `args` holds self first.
Ref WithinCallTime(PyObject* module, PyObject* base, PyObject* args, PyObject* kwargs) {
    // Precondition: t_bounds is not null. Both callers check it before getting here.
    ModuleState* state = StateOf(module);
    const Texts& t = state->texts;
    const AnswerBounds& bounds = *t_bounds;
    PyObject* self = PyTuple_GET_ITEM(args, 0);
    const double left = SecondsLeft(bounds);
    // With no time left, fail before touching the socket, because settimeout(0) would make it
    // non-blocking and a negative value is rejected.
    if (left <= 0) {
        RaiseTooSlow(state->transport);
        return Ref();
    }
    // Saved so that the socket's own time-out is put back afterwards. None means it blocks without
    // a limit.
    Ref old = CallMethod(self, t.gettimeout);
    if (!old) return Ref();
    // Never longer than the socket's own time-out. With 25 s left, a socket set to 10 s gets 10,
    // and one set to None gets 25.
    double limit = left;
    if (old.get() != Py_None) {
        const double was = PyFloat_AsDouble(old.get());
        // PyFloat_AsDouble answers -1.0 on error, so only a pending error tells a failure from a
        // real -1.0.
        if (was == -1.0 && PyErr_Occurred()) return Ref();
        limit = std::min(was, left);
    }
    Ref limit_obj(PyFloat_FromDouble(limit));
    if (!limit_obj || !CallMethod(self, t.settimeout, limit_obj.get())) return Ref();

    Ref result(PyObject_Call(base, args, kwargs));
    // Fetched before settimeout runs, because Python must not be called with an exception set.
    PendingError error;
    if (!result) error = PendingError::Fetch();
    // The time-out is put back whether or not the operation failed.
    const bool restored = static_cast<bool>(CallMethod(self, t.settimeout, old.get()));
    if (!result) {
        // When both failed, the operation's error is the one reported and the restore error is
        // dropped.
        if (!restored) PyErr_Clear();
        // A TimeoutError raised while time is left comes from the socket's own shorter time-out
        // and passes through unchanged. Only once the call's deadline is spent does it become
        // AnswerTooSlow.
        if (PyErr_GivenExceptionMatches(error.value(), PyExc_TimeoutError) &&
            SecondsLeft(bounds) <= 0) {
            RaiseTooSlow(state->transport);
        } else {
            error.Restore();
        }
        return Ref();
    }
    // On success, a failed restore is the error reported and the result is dropped.
    if (!restored) return Ref();
    return result;
}

// BoundedSSLSocket.read(self, len=1024, buffer=None): what every receive of
// the TLS socket goes through (recv and recv_into call it).
PyObject* BoundedRead(PyObject* module, PyObject* args, PyObject* kwargs) {
    const TransportObjects& transport = StateOf(module)->transport;
    if (t_bounds == nullptr) return PyObject_Call(transport.baseRead, args, kwargs);
    Ref result = WithinCallTime(module, transport.baseRead, args, kwargs);
    if (!result) return nullptr;
    // Bytes read into a buffer come back as their number, others as bytes.
    Py_ssize_t received = 0;
    // read answers an int when given a buffer and bytes otherwise. Any other type counts as 0
    // bytes.
    if (PyLong_Check(result.get())) {
        received = PyLong_AsSsize_t(result.get());
        if (received < 0 && PyErr_Occurred()) return nullptr;
    } else if (PyBytes_Check(result.get())) {
        received = PyBytes_GET_SIZE(result.get());
    }
    // Negative counts become 0 so that the cast to size_t cannot wrap.
    t_bounds->received += static_cast<std::size_t>(std::max<Py_ssize_t>(received, 0));
    // Checked after counting, so the read that crosses the limit fails although its bytes arrived.
    // For example, 1,048,000 bytes received and a 1,024-byte read give 1,049,024, which is over
    // 1,048,576.
    if (t_bounds->received > kMaxAnswerBytes) {
        RaiseTooLong(transport);
        return nullptr;
    }
    return result.release();
}

// BoundedSSLSocket.do_handshake(self, block=False).
PyObject* BoundedHandshake(PyObject* module, PyObject* args, PyObject* kwargs) {
    const TransportObjects& transport = StateOf(module)->transport;
    if (t_bounds == nullptr) return PyObject_Call(transport.baseHandshake, args, kwargs);
    // A handshake only has its time cut. What it receives is not counted.
    return WithinCallTime(module, transport.baseHandshake, args, kwargs).release();
}

// BoundedHTTPSConnectionPool._new_conn(self): the pool's new connection, with
// a TLS context of its own whose sockets are BoundedSSLSocket.
PyObject* NewBoundedConnection(PyObject* module, PyObject* args, PyObject* kwargs) {
    ModuleState* state = StateOf(module);
    const Texts& t = state->texts;
    const TransportObjects& transport = state->transport;
    Ref connection(PyObject_Call(transport.baseNewConn, args, kwargs));
    if (!connection) return nullptr;
    // A connection that already carries a context keeps it and gets the attribute below. One
    // without a context gets a new one from create_urllib3_context.
    Ref context(PyObject_GetAttr(connection.get(), t.ssl_context));
    if (!context) return nullptr;
    if (context.get() == Py_None) {
        context = Ref(PyObject_CallNoArgs(transport.createContext));
        if (!context) return nullptr;
    }
    // Sets the context's socket-class attribute to BoundedSSLSocket, then gives the connection
    // that context.
    if (PyObject_SetAttr(context.get(), t.sslsocket_class, transport.socketClass) < 0 ||
        PyObject_SetAttr(connection.get(), t.ssl_context, context.get()) < 0) {
        return nullptr;
    }
    return connection.release();
}

// BoundedHTTPSConnectionPool.urlopen(self, method, url, ..., **response_kw):
// an answer must be as long as its Content-Length says (urllib3 takes a
// shorter one unless told otherwise), so that one cut short is reported as
// such rather than read as a whole answer.
PyObject* BoundedUrlopen(PyObject* module, PyObject* args, PyObject* kwargs) {
    // A copy, so the caller's keyword dict stays unchanged. setdefault keeps a value the caller
    // gave explicitly.
    Ref keywords(kwargs == nullptr ? PyDict_New() : PyDict_Copy(kwargs));
    if (!keywords) return nullptr;
    if (PyDict_SetDefault(keywords.get(), StateOf(module)->texts.enforce_content_length, Py_True) ==
        nullptr) {
        return nullptr;
    }
    return PyObject_Call(StateOf(module)->transport.baseUrlopen, args, keywords.get());
}

// Makes `manager` (a urllib3 PoolManager) open HTTPS pools of the bounded
// kind, unless it uses a pool class of its own (a SOCKS proxy's).
bool UseBoundedPools(PyObject* module, PyObject* manager) {
    ModuleState* state = StateOf(module);
    const Texts& t = state->texts;
    Ref classes(PyObject_GetAttr(manager, t.pool_classes_by_scheme));
    if (!classes) return false;
    Ref current(PyObject_GetItem(classes.get(), t.https));
    if (!current) return false;
    // MakeSubclass gives the bounded pool a single base, so its tp_base is the plain
    // HTTPSConnectionPool.
    PyObject* plain_pool = reinterpret_cast<PyObject*>(
        reinterpret_cast<PyTypeObject*>(state->transport.poolClass)->tp_base);
    // Any other class is left in place and counts as success. A manager already using the bounded
    // class is set again.
    if (current.get() != state->transport.poolClass && current.get() != plain_pool) return true;
    // The manager holds the module-wide table: it gets a copy of its own.
    Ref copy(PyDict_Copy(classes.get()));
    if (!copy || PyDict_SetItem(copy.get(), t.https, state->transport.poolClass) < 0) return false;
    return PyObject_SetAttr(manager, t.pool_classes_by_scheme, copy.get()) == 0;
}

// BoundedAdapter.init_poolmanager(self, connections, maxsize, block, **kw).
PyObject* InitBoundedPoolManager(PyObject* module, PyObject* args, PyObject* kwargs) {
    const ModuleState* state = StateOf(module);
    Ref result(PyObject_Call(state->transport.baseInitPoolManager, args, kwargs));
    if (!result) return nullptr;
    // Item 0 of args is the adapter itself. Its poolmanager attribute is read after the base
    // init_poolmanager has set it.
    Ref manager(PyObject_GetAttr(PyTuple_GET_ITEM(args, 0), state->texts.poolmanager));
    if (!manager || !UseBoundedPools(module, manager.get())) return nullptr;
    return result.release();
}

// BoundedAdapter.proxy_manager_for(self, proxy, **kw).
PyObject* BoundedProxyManagerFor(PyObject* module, PyObject* args, PyObject* kwargs) {
    Ref manager(PyObject_Call(StateOf(module)->transport.baseProxyManagerFor, args, kwargs));
    if (!manager || !UseBoundedPools(module, manager.get())) return nullptr;
    return manager.release();
}

// Casting through void(*)() changes the three-argument signature that METH_KEYWORDS functions have
// into PyCFunction without a direct function-pointer cast.
template <PyObject* (*F)(PyObject*, PyObject*, PyObject*)>
constexpr PyCFunction AsCFunction() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

// Each name matches the base method, so the subclass overrides it.
PyMethodDef kReadDef = {"read", AsCFunction<BoundedRead>(), METH_VARARGS | METH_KEYWORDS, nullptr};
PyMethodDef kHandshakeDef = {"do_handshake", AsCFunction<BoundedHandshake>(),
                             METH_VARARGS | METH_KEYWORDS, nullptr};
PyMethodDef kNewConnDef = {"_new_conn", AsCFunction<NewBoundedConnection>(),
                           METH_VARARGS | METH_KEYWORDS, nullptr};
PyMethodDef kUrlopenDef = {"urlopen", AsCFunction<BoundedUrlopen>(), METH_VARARGS | METH_KEYWORDS,
                           nullptr};
PyMethodDef kInitPoolManagerDef = {"init_poolmanager", AsCFunction<InitBoundedPoolManager>(),
                                   METH_VARARGS | METH_KEYWORDS, nullptr};
PyMethodDef kProxyManagerForDef = {"proxy_manager_for", AsCFunction<BoundedProxyManagerFor>(),
                                   METH_VARARGS | METH_KEYWORDS, nullptr};

// type(name, (base,), {method names: the module's functions as methods}).
Ref MakeSubclass(PyObject* module, const char* name, PyObject* base,
                 std::initializer_list<PyMethodDef*> methods) {
    Ref namespace_(PyDict_New());
    Ref module_name(PyModule_GetNameObject(module));
    if (!namespace_ || !module_name ||
        PyDict_SetItemString(namespace_.get(), "__module__", module_name.get()) < 0) {
        return Ref();
    }
    for (PyMethodDef* def : methods) {
        // The module becomes the C function's self. The PyInstanceMethod wrapper binds on instance
        // access, so the instance arrives as item 0 of args, which is why the methods above read
        // self from there.
        Ref function(PyCFunction_NewEx(def, module, nullptr));
        if (!function) return Ref();
        Ref method(PyInstanceMethod_New(function.get()));
        if (!method || PyDict_SetItemString(namespace_.get(), def->ml_name, method.get()) < 0) {
            return Ref();
        }
    }
    // Calls type(name, (base,), namespace). "s(O)O" builds the name, a one-element tuple of bases
    // and the dict.
    return Ref(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s(O)O", name, base,
                                     namespace_.get()));
}

Ref ImportAttr(const char* module_name, const char* name) {
    Ref imported(PyImport_ImportModule(module_name));
    if (!imported) return Ref();
    return Ref(PyObject_GetAttrString(imported.get(), name));
}

// Makes the transport's classes once per module object.
bool MakeTransport(PyObject* module) {
    TransportObjects& transport = StateOf(module)->transport;
    // adapterClass is set only by the final assignment of a complete set, so a failed attempt is
    // tried again on the next call.
    if (transport.adapterClass != nullptr) return true;
    constexpr const char* kUrllib3 = "aliyunsdkcore.vendored.requests.packages.urllib3";
    Ref ssl_socket = ImportAttr("ssl", "SSLSocket");
    Ref adapter = ImportAttr("aliyunsdkcore.vendored.requests.adapters", "HTTPAdapter");
    Ref pool =
        ImportAttr((std::string(kUrllib3) + ".connectionpool").c_str(), "HTTPSConnectionPool");
    Ref create_context =
        ImportAttr((std::string(kUrllib3) + ".util.ssl_").c_str(), "create_urllib3_context");
    if (!ssl_socket || !adapter || !pool || !create_context) return false;

    // Built locally and copied into the state only when everything succeeds, so the state never
    // holds a partial set.
    TransportObjects made{};
    // Moves the new reference into the slot and reports whether it is non-null. The && chain stops
    // at the first failure and leaves the later slots null.
    auto take = [](PyObject*& slot, Ref value) {
        slot = value.release();
        return slot != nullptr;
    };
    const bool ok =
        take(made.answerTooLong,
             Ref(PyErr_NewException("velmora.AnswerTooLong", PyExc_Exception, nullptr))) &&
        take(made.answerTooSlow,
             Ref(PyErr_NewException("velmora.AnswerTooSlow", PyExc_Exception, nullptr))) &&
        take(made.baseRead, Ref(PyObject_GetAttrString(ssl_socket.get(), "read"))) &&
        take(made.baseHandshake, Ref(PyObject_GetAttrString(ssl_socket.get(), "do_handshake"))) &&
        take(made.baseNewConn, Ref(PyObject_GetAttrString(pool.get(), "_new_conn"))) &&
        take(made.baseUrlopen, Ref(PyObject_GetAttrString(pool.get(), "urlopen"))) &&
        take(made.baseInitPoolManager,
             Ref(PyObject_GetAttrString(adapter.get(), "init_poolmanager"))) &&
        take(made.baseProxyManagerFor,
             Ref(PyObject_GetAttrString(adapter.get(), "proxy_manager_for"))) &&
        take(made.createContext, Ref::Borrowed(create_context.get())) &&
        take(made.socketClass, MakeSubclass(module, "BoundedSSLSocket", ssl_socket.get(),
                                            {&kReadDef, &kHandshakeDef})) &&
        take(made.poolClass, MakeSubclass(module, "BoundedHTTPSConnectionPool", pool.get(),
                                          {&kNewConnDef, &kUrlopenDef})) &&
        take(made.adapterClass, MakeSubclass(module, "BoundedAdapter", adapter.get(),
                                             {&kInitPoolManagerDef, &kProxyManagerForDef}));
    if (!ok) {
        // Fetched so that ForgetTransport's releases run without an exception set, then restored
        // for the caller.
        PendingError error = PendingError::Fetch();
        ForgetTransport(made);
        error.Restore();
        return false;
    }
    transport = made;
    return true;
}

// Mounts the bounded adapter on the client's session unless it is there.
// True when done or when the client has no session to mount it on.
bool BoundClient(PyObject* module, PyObject* client) {
    ModuleState* state = StateOf(module);
    const Texts& t = state->texts;
    Ref session = OptionalAttr(client, t.session);
    // A client without a session is used as it is. This answers true unless reading the attribute
    // raised.
    if (!session) return !PyErr_Occurred();
    Ref adapters = OptionalAttr(session.get(), t.adapters);
    if (!adapters) return !PyErr_Occurred();
    // A missing "https" entry (KeyError) is not a failure: a bounded adapter is mounted with the
    // default sizes.
    Ref current(PyObject_GetItem(adapters.get(), t.httpsPrefix));
    if (!current) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) return false;
        PyErr_Clear();
    }
    // The exact type is compared, so an adapter already mounted is kept and nothing is replaced.
    if (current && state->transport.adapterClass != nullptr &&
        Py_TYPE(current.get()) == reinterpret_cast<PyTypeObject*>(state->transport.adapterClass)) {
        return true;
    }
    if (!MakeTransport(module)) return false;
    // The same pool sizes as the adapter it replaces (the SDK's: 10 and 10).
    long sizes[] = {10, 10};
    const char* size_names[] = {"_pool_connections", "_pool_maxsize"};
    // Reads both sizes from the adapter being replaced. A missing or non-integer attribute keeps
    // its default.
    for (int i = 0; i < 2 && current; ++i) {
        Ref size(PyObject_GetAttrString(current.get(), size_names[i]));
        if (size && PyLong_Check(size.get())) {
            sizes[i] = PyLong_AsLong(size.get());
            if (sizes[i] == -1 && PyErr_Occurred()) return false;
        } else {
            PyErr_Clear();
        }
    }
    Ref adapter(PyObject_CallFunction(state->transport.adapterClass, "ll", sizes[0], sizes[1]));
    // The new adapter is mounted before the old one is closed, so the session always has an https
    // adapter.
    if (!adapter || !CallMethod(session.get(), t.mount, t.httpsPrefix, adapter.get())) {
        return false;
    }
    if (current && !CallMethod(current.get(), t.close)) return false;
    return true;
}

}  // namespace

// The session is bounded before the scope opens, so mounting is not counted against the call's
// time.
Ref SendBounded(PyObject* module, PyObject* client, PyObject* request) {
    if (!BoundClient(module, client)) return Ref();
    // Lives until the SDK call has returned, so every read and handshake of the call runs under
    // these bounds.
    BoundsScope scope;
    return CallMethod(client, TextsOf(module).do_action_with_exception, request);
}

BoundHit BoundOf(PyObject* module, PyObject* error) {
    const TransportObjects& transport = StateOf(module)->transport;
    // Before the transport exists, no bound can have been hit.
    if (error == nullptr || transport.answerTooLong == nullptr) return BoundHit::kNone;
    if (PyErr_GivenExceptionMatches(error, transport.answerTooLong)) return BoundHit::kTooLong;
    if (PyErr_GivenExceptionMatches(error, transport.answerTooSlow)) return BoundHit::kTooSlow;
    return BoundHit::kNone;
}

}  // namespace corvane::velmora
