// The classes of the registered stand-in server as another program reaches them: created
// by ProgID from the registry, the logging service writing to the trace file, calls from
// another apartment marshalled through the registered type libraries, and the objects a
// script uses to play the host.
#include "com_fixture.h"
#include "late_binding.h"
#include "live_standins.h"
#include "repository.h"
#include "repository_file.h"
#include "standin_server.h"

#include "brantel_services.h"
#include "qrt_master.h"
#include "registry_access.h"
#include "vetro_test.h"

#include <gmock/gmock.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace plov::testing {
namespace {

using ::testing::HasSubstr;

// The tests set this variable in their own process, where the server's DLL is loaded too; TearDown
// clears it so that no test inherits a path from the one before.
constexpr const wchar_t* kTraceFileVariable = L"VETRO_TRACE_FILE";

// The result is typed IUnknown but holds the interface iid names, which works because every COM
// interface begins with IUnknown's methods. The ProgID is looked up in the registry, so the server
// must be registered before this is called.
ComPtr<IUnknown> CreateByProgId(const wchar_t* progId, REFIID iid) {
    CLSID clsid;
    Check(CLSIDFromProgID(progId, &clsid));
    ComPtr<IUnknown> object;
    Check(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(object.GetAddressOf())));
    return object;
}

template <class I>
ComPtr<I> Create(const wchar_t* progId) {
    ComPtr<I> object;
    Check(CreateByProgId(progId, __uuidof(I)).As(&object));
    return object;
}

// The description of the failure body raises; empty when it raises none.
std::wstring FailureOf(const std::function<void()>& body) {
    // Only Failure is caught, so an exception of another type still ends the test. A call that
    // unexpectedly succeeds gives an empty string, which fails the comparison with the expected
    // message.
    try {
        body();
    } catch (const Failure& failure) {
        return failure.description();
    }
    return std::wstring();
}

// A VBScript array: one dimension of variants from 0.
Variant ArrayOf(std::initializer_list<long> values) {
    Variant array;
    SAFEARRAY* elements = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
    LONG index = 0;
    for (long value : values) {
        Variant element(value);
        // SafeArrayPutElement copies the variant into the array, so element may go out of scope on
        // every pass. ArrayOf({1, 3}) puts 1 at index 0 and 3 at index 1.
        SafeArrayPutElement(elements, &index, element.ptr());
        ++index;
    }
    V_VT(array.ptr()) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(array.ptr()) = elements;
    return array;
}

// Passes the two labels as a variant array for the format's placeholders: "[%1][%2] Function
// Enter" with cSample and Run comes out as "[cSample][Run] Function Enter". The HRESULT is handed
// back unconverted so that a test can check a failing call too.
HRESULT Trace(ILoggingService* service, const wchar_t* format, const wchar_t* classLabel, const wchar_t* procedure) {
    SAFEARRAY* labels = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    LONG index = 0;
    for (const wchar_t* label : {classLabel, procedure}) {
        Variant text(label);
        SafeArrayPutElement(labels, &index, text.ptr());
        ++index;
    }
    SafeArray args(labels);
    // Trace takes both arguments through in/out pointers, so they need named objects that outlive
    // the call.
    Bstr text(format);
    return service->Trace(32, text.inout(), args.inout());
}

// Binary mode keeps "\r\n" as the two bytes on disk. A file that cannot be opened reads as an
// empty string, so a missing trace file shows up as a failed comparison.
std::string FileBytes(const std::wstring& path) {
    std::ifstream file(path.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Registers the server once for the whole suite and gives each test a directory without an old
// trace file. Each test must release its COM objects before it returns, because TearDown checks
// that the DLL could be unloaded.
class ServedClasses : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_registration = RunRegisterTool({StandInServerPath()}); }
    static void TearDownTestSuite() { RunRegisterTool({L"/u", StandInServerPath()}); }

    void SetUp() override {
        // The outcome of the registration is checked here, in each test, since a fatal failure in
        // SetUp keeps the test body from running against classes that are not registered.
        ASSERT_EQ(s_registration.status, 0u) << s_registration.output;
        wchar_t temporary[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, temporary), 0u);
        // GetTempPathW ends its path with a backslash, so the name is appended directly. The name
        // is fixed, so two runs at the same time under one user would share the directory.
        m_directory = std::wstring(temporary) + L"vetro_standins_test";
        // The result is not checked because the directory may remain from an interrupted run; the
        // trace file such a run left is deleted below, or its lines would come before the new
        // ones.
        CreateDirectoryW(m_directory.c_str(), nullptr);
        m_traceFile = m_directory + L"\\trace.txt";
        DeleteFileW(m_traceFile.c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(kTraceFileVariable, nullptr);
        DeleteFileW(m_traceFile.c_str());
        // RemoveDirectoryW removes only an empty directory, so the files go first. A test that
        // writes files under other names has to delete them itself.
        DeleteFileW((m_directory + L"\\repository.json").c_str());
        RemoveDirectoryW(m_directory.c_str());
        // Every object a test made is released by now, in every apartment it used.
        EXPECT_TRUE(ModuleCanUnload(L"VetroStandIns.dll"));
    }

    // Static because SetUpTestSuite runs before any fixture object exists.
    static ProgramRun s_registration;
    std::wstring m_directory;
    std::wstring m_traceFile;
};

ProgramRun ServedClasses::s_registration;

TEST_F(ServedClasses, EveryClassIsCreatedByItsProgIdAndAnswersItsInterface) {
    // The classes listed with IID_IDispatch are asked only for late binding here; the others must
    // answer their own interface.
    struct Case {
        const wchar_t* progId;
        IID iid;
    } cases[] = {
        {L"VetroStandIn.LoggingService", __uuidof(ILoggingService)},
        {L"VetroStandIn.MessagingService", __uuidof(IMessagingService)},
        {L"VetroStandIn.RegistryAccess", __uuidof(IRegistryAccess)},
        {L"VetroStandIn.Collection", IID_IDispatch},
        {L"VetroStandIn.HostCollection", __uuidof(HostCollection)},
        {L"VetroStandIn.TestError", __uuidof(TestError)},
        {L"VetroStandIn.TestLog", __uuidof(TestLog)},
        {L"VetroStandIn.Repository", IID_IDispatch},
        {L"VetroStandIn.TestHost", IID_IDispatch},
    };
    // Ties this table to the shared list: a class added there without a row here fails at once
    // instead of going untested.
    ASSERT_EQ(std::size(cases), ExpectedServedClasses().size());
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.progId));
        EXPECT_NO_THROW(CreateByProgId(c.progId, c.iid));
    }
    // The collection is reached by name, as the plug-in's users do.
    ComPtr<IDispatch> collection = Create<IDispatch>(L"VetroStandIn.Collection");
    CallByName(collection.Get(), L"Add", {Variant(L"first").get()});
    EXPECT_EQ(ToLong(CallByName(collection.Get(), L"Count").get()), 1);
}

TEST_F(ServedClasses, TheLoggingServiceAppendsEveryLineToTheTraceFileAsUtf8) {
    {
        // The inner scope closes the stream, so this line is on disk before a service opens the
        // file. It must still come first at the end, which shows that the services append and do
        // not truncate.
        std::ofstream earlier(m_traceFile.c_str(), std::ios::binary);
        earlier << "an earlier line\r\n";
    }
    ASSERT_TRUE(SetEnvironmentVariableW(kTraceFileVariable, m_traceFile.c_str()));
    ComPtr<ILoggingService> first = Create<ILoggingService>(L"VetroStandIn.LoggingService");
    ComPtr<ILoggingService> second = Create<ILoggingService>(L"VetroStandIn.LoggingService");
    // Two services write in turn to one file while both stay alive, so each line has to reach the
    // file in call order and may not wait in a buffer until its service is released.
    EXPECT_EQ(Trace(first.Get(), L"[%1][%2] Function Enter", L"cSample", L"Pr\u00FCfung"), S_OK);
    EXPECT_EQ(Trace(second.Get(), L"[%1][%2] Function Enter", L"cOther", L"Run"), S_OK);
    EXPECT_EQ(Trace(first.Get(), L"[%1][%2] Function Leave", L"cSample", L"Pr\u00FCfung"), S_OK);
    // U+00FC is the two bytes C3 BC in UTF-8. The literal is split after \xBC because a hex escape
    // takes in every hex digit that follows, and the f of "fung" is one.
    EXPECT_EQ(FileBytes(m_traceFile),
              "an earlier line\r\n"
              "[cSample][Pr\xC3\xBC" "fung] Function Enter\r\n"
              "[cOther][Run] Function Enter\r\n"
              "[cSample][Pr\xC3\xBC" "fung] Function Leave\r\n");
}

TEST_F(ServedClasses, ALineThatCannotBeWrittenFailsItsTraceCallWithTheFileNamed) {
    // The directory "missing" is never created, so opening the file cannot create it either.
    const std::wstring unreachable = m_directory + L"\\missing\\trace.txt";
    ASSERT_TRUE(SetEnvironmentVariableW(kTraceFileVariable, unreachable.c_str()));
    ComPtr<ILoggingService> service = Create<ILoggingService>(L"VetroStandIn.LoggingService");
    HRESULT hr = Trace(service.Get(), L"[%1][%2] Function Enter", L"cSample", L"Run");
    EXPECT_TRUE(FAILED(hr));
    // The HRESULT holds no path, so this also checks that the text describing the failure reaches
    // the caller.
    EXPECT_THAT(Narrow(FailureFromHresult(hr).description()), HasSubstr(Narrow(L"Cannot open the trace file " + unreachable)));
}

TEST_F(ServedClasses, WithoutATraceFileTheLinesStayInTheService) {
    ComPtr<ILoggingService> service = Create<ILoggingService>(L"VetroStandIn.LoggingService");
    EXPECT_EQ(Trace(service.Get(), L"[%1][%2] Function Enter", L"cSample", L"Run"), S_OK);
    // SetUp deleted the trace file, so a file found at this path could only have come from the
    // call above.
    EXPECT_EQ(GetFileAttributesW(m_traceFile.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Objects made in one apartment and called from another go through proxies, which only the
// registered type libraries make possible.
TEST_F(ServedClasses, AnotherApartmentCallsThemThroughTheRegisteredTypeLibraries) {
    ASSERT_TRUE(SetEnvironmentVariableW(kTraceFileVariable, m_traceFile.c_str()));
    // Both events are manual-reset: once set they stay set, so it does not matter whether a thread
    // starts waiting before or after the signal, and made may be set twice.
    HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    IStream* loggingStream = nullptr;
    IStream* collectionStream = nullptr;
    // Starts as a failure so that, if the owner thread cannot enter its apartment, the main thread
    // skips the calls and the assertion at the end reports it.
    HRESULT marshalled = E_FAIL;
    // The objects' own apartment serves the calls until it is told to stop, then ends.
    std::thread owner([&] {
        if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
            {
                // The inner block releases both objects before CoUninitialize closes the apartment
                // they live in.
                ComPtr<ILoggingService> logging;
                ComPtr<_cHostCollection> collection;
                marshalled = CoCreateInstance(CLSID_LoggingService, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_PPV_ARGS(logging.GetAddressOf()));
                if (SUCCEEDED(marshalled))
                    marshalled = CoCreateInstance(CLSID_cHostCollection, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_PPV_ARGS(collection.GetAddressOf()));
                // An interface pointer of a single-threaded apartment may not be used directly
                // from another one. The stream carries a marshalled reference, from which the main
                // thread gets a proxy.
                if (SUCCEEDED(marshalled))
                    marshalled = CoMarshalInterThreadInterfaceInStream(__uuidof(ILoggingService), logging.Get(),
                                                                       &loggingStream);
                if (SUCCEEDED(marshalled))
                    marshalled = CoMarshalInterThreadInterfaceInStream(__uuidof(_cHostCollection), collection.Get(),
                                                                       &collectionStream);
                // Set only after both streams are filled, or after a step has failed, so the main
                // thread reads marshalled and the streams in their final state.
                SetEvent(made);
                // Calls into a single-threaded apartment arrive as window messages. The wait
                // returns WAIT_OBJECT_0 for stop and another value for a message; waiting on the
                // event alone would leave the main thread's calls hanging.
                while (MsgWaitForMultipleObjects(1, &stop, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
                    // The queue is emptied on each pass because the wait wakes only for input that
                    // has arrived since the queue was last looked at.
                    for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) DispatchMessageW(&message);
                }
            }
            CoUninitialize();
        }
        // Matters when CoInitializeEx fails and the inner SetEvent is skipped: without it the main
        // thread would wait forever.
        SetEvent(made);
    });
    WaitForSingleObject(made, INFINITE);
    HRESULT traced = E_FAIL, added = E_FAIL, counted = E_FAIL;
    long count = 0;
    if (SUCCEEDED(marshalled)) {
        // The proxies live only in this block, so they are released before stop is set, while the
        // owner still handles messages.
        ComPtr<ILoggingService> logging;
        ComPtr<_cHostCollection> collection;
        // The stream is released by this call as well, so neither stream needs a Release of its
        // own.
        EXPECT_EQ(CoGetInterfaceAndReleaseStream(loggingStream, IID_PPV_ARGS(logging.GetAddressOf())), S_OK);
        EXPECT_EQ(CoGetInterfaceAndReleaseStream(collectionStream, IID_PPV_ARGS(collection.GetAddressOf())), S_OK);
        if (logging) traced = Trace(logging.Get(), L"[%1][%2] Function Enter", L"cRemote", L"Call");
        if (collection) {
            added = collection->Add(Variant(L"item").get(), Variant::Missing().get());
            counted = collection->get_Count(&count);
        }
    }
    SetEvent(stop);
    // The thread uses both handles and this function's locals by reference, so it must have ended
    // before the handles are closed.
    owner.join();
    CloseHandle(made);
    CloseHandle(stop);
    // The fatal assertion waits until after the join: it returns from the test, and destroying a
    // std::thread that is still joinable terminates the process.
    ASSERT_EQ(marshalled, S_OK);
    EXPECT_EQ(traced, S_OK);
    EXPECT_EQ(FileBytes(m_traceFile), "[cRemote][Call] Function Enter\r\n");
    EXPECT_EQ(added, S_OK);
    EXPECT_EQ(counted, S_OK);
    EXPECT_EQ(count, 1);
}

TEST_F(ServedClasses, TheRepositoryIsBuiltOrLoadedAndTellsItsItemsAndSaves) {
    ComPtr<IDispatch> repository = Create<IDispatch>(L"VetroStandIn.Repository");
    // Builds four items and leaves the first and third dangling; positions count from 1, as the
    // loop below shows.
    CallByName(repository.Get(), L"Build", {Variant(4L).get(), ArrayOf({1, 3}).get()});
    EXPECT_EQ(ToLong(CallByName(repository.Get(), L"Count").get()), 4);
    EXPECT_EQ(ToBstr(CallByName(repository.Get(), L"ItemID", {Variant(2L).get()}).get()).str(), L"OBJ-2");
    EXPECT_EQ(ToBstr(CallByName(repository.Get(), L"ItemName", {Variant(3L).get()}).get()).str(), L"Attribute 3");
    std::vector<bool> dangling;
    for (long position = 1; position <= 4; ++position) {
        Variant dangles = CallByName(repository.Get(), L"ItemDangles", {Variant(position).get()});
        // The type is checked along with the value, so a number or an empty variant in place of a
        // Boolean counts as not dangling and breaks the comparison.
        dangling.push_back(V_VT(&dangles.get()) == VT_BOOL && V_BOOL(&dangles.get()) == VARIANT_TRUE);
    }
    EXPECT_EQ(dangling, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(ToLong(CallByName(repository.Get(), L"SaveCount").get()), 0);

    // A session over it, as the plug-in binds one.
    ComPtr<IDispatch> sessionObject = DispatchOf(CallByName(repository.Get(), L"Session").get());
    ComPtr<Session> session;
    ASSERT_EQ(sessionObject.As(&session), S_OK);
    ComPtr<ObjectSource> source;
    EXPECT_EQ(session->get_ObjectSource(source.GetAddressOf()), S_OK);

    // A repository file.
    const std::wstring file = m_directory + L"\\repository.json";
    // Two items against the four built before, so a count of 2 after Load shows that the file
    // replaces the earlier content and is not added to it.
    store::SaveRepositoryFile(file, platform::RepositoryBuilder().Items(2).Dangling({2}).Build());
    CallByName(repository.Get(), L"Load", {Variant(file.c_str()).get()});
    EXPECT_EQ(ToLong(CallByName(repository.Get(), L"Count").get()), 2);

    // What a script gets wrong is named.
    EXPECT_EQ(FailureOf([&] { CallByName(repository.Get(), L"Build", {Variant(3L).get(), Variant(7L).get()}); }),
              L"There is no item 7 to leave dangling");
    // The repository still holds the two loaded items. The Build of three items that failed just
    // above must not have replaced them, or position 3 would exist.
    EXPECT_EQ(FailureOf([&] { CallByName(repository.Get(), L"ItemID", {Variant(3L).get()}); }), L"Subscript out of range");
    // Nothing has been saved, so even the first position is out of range.
    EXPECT_EQ(FailureOf([&] { CallByName(repository.Get(), L"SavedID", {Variant(1L).get()}); }), L"Subscript out of range");
    const std::wstring missing = m_directory + L"\\missing.json";
    EXPECT_THAT(Narrow(FailureOf([&] { CallByName(repository.Get(), L"Load", {Variant(missing.c_str()).get()}); })),
                HasSubstr(Narrow(missing)));
}

TEST_F(ServedClasses, TheTestLogKeepsEveryEventForTheScript) {
    ComPtr<TestLog> log = Create<TestLog>(L"VetroStandIn.TestLog");
    // The leading space in " 7" must survive, as the EventText check below shows.
    EXPECT_EQ(log->LogEvent(3, Bstr(L" 7").get()), S_OK);
    ComPtr<IDispatch> byName;
    // Asks the same object for IDispatch, so that one event is logged through the vtable and the
    // next by name, and both must land in one list, numbered from 1.
    ASSERT_EQ(log.As(&byName), S_OK);
    CallByName(byName.Get(), L"LogEvent", {Variant(short{6}).get(), Variant(L"problem").get()});
    EXPECT_EQ(ToLong(CallByName(byName.Get(), L"EventCount").get()), 2);
    EXPECT_EQ(ToLong(CallByName(byName.Get(), L"EventKind", {Variant(1L).get()}).get()), 3);
    EXPECT_EQ(ToBstr(CallByName(byName.Get(), L"EventText", {Variant(1L).get()}).get()).str(), L" 7");
    EXPECT_EQ(ToBstr(CallByName(byName.Get(), L"EventText", {Variant(2L).get()}).get()).str(), L"problem");
    EXPECT_EQ(FailureOf([&] { CallByName(byName.Get(), L"EventKind", {Variant(3L).get()}); }), L"Subscript out of range");
}

TEST_F(ServedClasses, TheTestHostViewsAnObjectThroughAHostInterfaceAndCallsItsVtable) {
    ComPtr<IDispatch> host = Create<IDispatch>(L"VetroStandIn.TestHost");
    ComPtr<IDispatch> record = Create<IDispatch>(L"VetroStandIn.TestError");
    // The view is a separate dispatch object over record, tied to the interface named in the
    // second argument.
    ComPtr<IDispatch> view =
        DispatchOf(CallByName(host.Get(), L"View", {Variant(record.Get()).get(), Variant(L"TestError").get()}).get());
    DISPID description = MemberId(view.Get(), L"Description");
    EXPECT_EQ(description, 1);
    // A property put through IDispatch::Invoke must name its value argument DISPID_PROPERTYPUT,
    // which is why the parameters count one argument and one named argument.
    DISPID put = DISPID_PROPERTYPUT;
    Variant text(L"seen through the view");
    DISPPARAMS params = {text.ptr(), &put, 1, 1};
    ASSERT_EQ(view->Invoke(description, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr), S_OK);
    // Reading from record and not from the view shows that the put reached the object itself.
    EXPECT_EQ(ToBstr(CallByName(record.Get(), L"Description").get()).str(), L"seen through the view");

    // The two failures differ: ITest is a known interface that this object does not have, while
    // IFoo is no known name at all.
    ComPtr<IDispatch> log = Create<IDispatch>(L"VetroStandIn.TestLog");
    EXPECT_EQ(FailureOf([&] { CallByName(host.Get(), L"View", {Variant(log.Get()).get(), Variant(L"ITest").get()}); }),
              L"The object does not offer ITest");
    EXPECT_EQ(FailureOf([&] { CallByName(host.Get(), L"View", {Variant(log.Get()).get(), Variant(L"IFoo").get()}); }),
              L"The host's type library has no dual interface named IFoo");
}

// Many apartments at once: each thread's service may write a file of its own, and the
// server notes which thread and apartment made each of its objects.
TEST_F(ServedClasses, EachThreadsLoggingServiceWritesItsOwnFileAndTheServerNotesWhereItMadeIt) {
    // The server puts the id of the writing thread in place of <thread>, in decimal: thread 1234
    // would write trace-1234.txt.
    const std::wstring perThread = m_directory + L"\\trace-<thread>.txt";
    ASSERT_TRUE(SetEnvironmentVariableW(kTraceFileVariable, perThread.c_str()));
    auto fileOf = [&](DWORD thread) { return m_directory + L"\\trace-" + std::to_wstring(thread) + L".txt"; };
    ComPtr<IDispatch> host = Create<IDispatch>(L"VetroStandIn.TestHost");
    // The host is created first so that it is already counted. Earlier tests may have left entries
    // in the list, so everything below is relative to this number.
    const long before = ToLong(CallByName(host.Get(), L"CreationCount").get());

    const DWORD mainThread = GetCurrentThreadId();
    DWORD otherThread = 0;
    {
        ComPtr<ILoggingService> service = Create<ILoggingService>(L"VetroStandIn.LoggingService");
        EXPECT_EQ(Trace(service.Get(), L"[%1][%2] Function Enter", L"cMain", L"Run"), S_OK);
    }
    std::thread([&] {
        // In a lambda the fatal assertion returns only from the lambda; the test goes on, and the
        // checks after the join fail.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        otherThread = GetCurrentThreadId();
        {
            ComPtr<ILoggingService> service = Create<ILoggingService>(L"VetroStandIn.LoggingService");
            EXPECT_EQ(Trace(service.Get(), L"[%1][%2] Function Enter", L"cOther", L"Run"), S_OK);
        }
        CoUninitialize();
    }).join();

    EXPECT_EQ(FileBytes(fileOf(mainThread)), "[cMain][Run] Function Enter\r\n");
    EXPECT_EQ(FileBytes(fileOf(otherThread)), "[cOther][Run] Function Enter\r\n");
    ASSERT_EQ(ToLong(CallByName(host.Get(), L"CreationCount").get()), before + 2);
    // The main thread's apartment is the process's first.
    EXPECT_EQ(ToBstr(CallByName(host.Get(), L"Creation", {Variant(before + 1).get()}).get()).str(),
              L"LoggingService " + std::to_wstring(mainThread) + L" MAINSTA");
    // A single-threaded apartment entered after the process's first is a plain STA. The two
    // entries come in creation order, which is certain because the thread starts after the first
    // service is made.
    EXPECT_EQ(ToBstr(CallByName(host.Get(), L"Creation", {Variant(before + 2).get()}).get()).str(),
              L"LoggingService " + std::to_wstring(otherThread) + L" STA");
    EXPECT_EQ(FailureOf([&] { CallByName(host.Get(), L"Creation", {Variant(before + 3).get()}); }), L"Subscript out of range");
    // TearDown does not know these names, and the directory could not be removed while they are in
    // it.
    DeleteFileW(fileOf(mainThread).c_str());
    DeleteFileW(fileOf(otherThread).c_str());
}

TEST_F(ServedClasses, TheServerMayBeUnloadedOnlyWhenNoObjectIsAlive) {
    // This reference keeps the DLL loaded until FreeLibrary, so the function pointers taken below
    // stay valid even while the server reports that it could be unloaded.
    HMODULE server = LoadLibraryW(StandInServerPath().c_str());
    ASSERT_NE(server, nullptr);
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    auto getClassObject = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(server, "DllGetClassObject")));
    auto canUnloadNow = reinterpret_cast<CanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(server, "DllCanUnloadNow")));
    ASSERT_TRUE(getClassObject && canUnloadNow);

    const CLSID unknown = {0xD1A3C0DE, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(getClassObject(unknown, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf())),
              CLASS_E_CLASSNOTAVAILABLE);
    // The refused request must leave nothing behind that counts as alive.
    EXPECT_EQ(canUnloadNow(), S_OK);
    ASSERT_EQ(getClassObject(CLSID_cHostCollection, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf())),
              S_OK);
    // A class factory held by a client keeps the server loaded even before it has made an object.
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    ComPtr<HostCollection> collection;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(collection.GetAddressOf())), S_OK);
    // With the factory gone, the collection alone has to keep the server loaded.
    factory.Reset();
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    // The DLL names what keeps it loaded.
    using LiveObjects = HRESULT(STDAPICALLTYPE*)(BSTR*);
    auto liveObjects = reinterpret_cast<LiveObjects>(reinterpret_cast<void*>(GetProcAddress(server, "StandInLiveObjects")));
    ASSERT_TRUE(liveObjects);
    Bstr live;
    // Answers as DllCanUnloadNow does, S_FALSE while something is alive, and adds the text: the
    // type's name, a space and how many of it exist.
    EXPECT_EQ(liveObjects(live.out()), S_FALSE);
    EXPECT_EQ(live.str(), L"plov::platform::HostCollectionStandIn 1");
    EXPECT_FALSE(ModuleCanUnload(L"VetroStandIns.dll"));
    collection.Reset();
    EXPECT_EQ(canUnloadNow(), S_OK);
    EXPECT_EQ(liveObjects(live.out()), S_OK);
    EXPECT_EQ(live.str(), L"");
    FreeLibrary(server);
}

}  // namespace
}  // namespace plov::testing
