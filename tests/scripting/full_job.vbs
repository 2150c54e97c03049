' The full job as a scripting user does it, with the plug-in and the stand-in servers
' registered: the test collection hands out its test, the test scans a repository with
' dangling items, each record's fix removes its item (highest position first), and a scan
' afterwards finds nothing. The scripting host reports no script errors, so a failed check
' prints "ERROR: ..." and the last line is "END"; a run that stops early never prints it.
Option Explicit

Dim failures
failures = 0

Sub Check(condition, what)
    If Not condition Then
        WScript.Echo "ERROR: " & what
        failures = failures + 1
    End If
End Sub

Const kTestId = "26360CE8C5074DA4970620EE7AC963DB"
Const kProblem = "Error [function CheckObjRefAsItemInTargetObj()]: Schema.SystemDimension's item "

' The trace lines of this run go to a file of their own.
Dim shell, fso, traceFile
Set shell = CreateObject("WScript.Shell")
Set fso = CreateObject("Scripting.FileSystemObject")
traceFile = shell.Environment("PROCESS")("VETRO_TRACE_FILE")
Check traceFile <> "", "VETRO_TRACE_FILE is set"
If fso.FileExists(traceFile) Then fso.DeleteFile traceFile

' A repository of five items whose 2nd and 4th refer to objects that are gone.
Dim repository, session
Set repository = CreateObject("VetroStandIn.Repository")
repository.Build 5, Array(2, 4)
Set session = repository.Session
Check repository.Count = 5, "the repository holds 5 items, not " & repository.Count
Check repository.ItemDangles(2) And repository.ItemDangles(4) And Not repository.ItemDangles(3), _
    "items 2 and 4 dangle"

' The collection by ProgID, its tests through the host interface, the test by position and key.
Dim host, collection, tests, test
Set host = CreateObject("VetroStandIn.TestHost")
Set collection = CreateObject("PLOV204618.cPLOV204618_TestCollection")
Check host.View(collection, "ITestCollection").TestCollectionID = "3BA2E2945ABB4E729F3D42EE8E154FBE", _
    "the collection's ID"
Set tests = host.View(collection, "ITestCollection").TestCollection("")
Check tests.Count = 1, "the collection hands out one test, not " & tests.Count
Set test = host.View(tests.Item(1), "ITest")
Check test.TestID = kTestId, "the test's ID: " & test.TestID
Check test.TestName = "System Hierarchy Verification", "the test's name: " & test.TestName
Check test.TestType = 3, "the test's type: " & test.TestType
Check host.View(tests.Item(kTestId), "ITest").TestID = kTestId, "the test is filed under its ID"
' A property's arguments beyond its own go to the default member of its value.
Check host.View(collection.m_cTests(1), "ITest").TestID = kTestId, "m_cTests(1) is the collection's first test"
Check host.View(collection.m_cTests(kTestId), "ITest").TestID = kTestId, "m_cTests(ID) is the test of that ID"

' The scan: result 1, one record per dangling item.
Dim log, found, result
Set log = CreateObject("VetroStandIn.TestLog")
Set found = CreateObject("VetroStandIn.HostCollection")
result = test.Execute(session, log, found)
Check result = 1, "the scan's result: " & result
Check found.Count = 2, "records found: " & found.Count

Dim index, record, related, expectedPositions
expectedPositions = Array(2, 4)
For index = 1 To found.Count
    Set record = found.Item(index)
    Dim position
    position = expectedPositions(index - 1)
    Check record.Description = "Invalid Reference: " & kProblem & position & " (Attribute " & position & _
        ") refers to an invalid Attribute.", "record " & index & " description: " & record.Description
    Check record.ErrorType = 13, "record " & index & " error type: " & record.ErrorType
    Check record.Fixes.Count = 1, "record " & index & " has one fix"
    Set related = record.RelatedObjects
    Check related.Count = 5, "record " & index & " related objects: " & related.Count
    Check related.Item(1) = "Attribute", "record " & index & " reference name: " & related.Item(1)
    Check related.Item(2) = 12, "record " & index & " reference kind: " & related.Item(2)
    Check related.Item(3).Count = 5, "record " & index & " target holds the system dimension's items"
    Check related.Item(5) = position, "record " & index & " position: " & related.Item(5)
Next

' Progress: the total of 7 steps first and last, a problem event after each dangling item.
Check log.EventCount = 10, "progress events: " & log.EventCount
Check log.EventKind(1) = 3 And log.EventText(1) = " 7", "first event: " & log.EventKind(1) & log.EventText(1)
Check log.EventKind(4) = 6 And log.EventText(4) = kProblem & "2 (Attribute 2) refers to an invalid Attribute.", _
    "the first problem event: " & log.EventText(4)
Check log.EventKind(10) = 2 And log.EventText(10) = " 7", "last event: " & log.EventKind(10) & log.EventText(10)

' Each record's fix, the highest position first, so that earlier positions stay valid.
Dim fix
For index = found.Count To 1 Step -1
    Set record = found.Item(index)
    Set fix = host.View(record.Fix, "IFix")
    Check fix.FixName = "Remove Invalid Reference", "fix name: " & fix.FixName
    Set related = record.RelatedObjects
    result = fix.Execute(session, log, related)
    Check result = 1, "fix of record " & index & ": " & result
Next

' The dangling items are gone, the sound ones left in order, the holder saved twice.
Check repository.Count = 3, "items left: " & repository.Count
Check repository.ItemID(1) = "OBJ-1" And repository.ItemID(2) = "OBJ-3" And repository.ItemID(3) = "OBJ-5", _
    "the items left: " & repository.ItemID(1) & " " & repository.ItemID(2) & " " & repository.ItemID(3)
For index = 1 To repository.Count
    Check Not repository.ItemDangles(index), "item " & index & " left dangles"
Next
Check repository.SaveCount = 2, "saves: " & repository.SaveCount
Check repository.SavedID(1) = "SD-1", "the system dimension was saved: " & repository.SavedID(1)

' A scan afterwards finds nothing.
Dim foundAfter
Set foundAfter = CreateObject("VetroStandIn.HostCollection")
Check test.Execute(session, log, foundAfter) = 1 And foundAfter.Count = 0, "a clean scan afterwards"

' The other two classes by ProgID, through their default interfaces.
Dim ownFix, message
Set ownFix = CreateObject("PLOV204618.cInvalidReference_Fix")
Check ownFix.GetErrorMsg() = "", "GetErrorMsg without argument"
message = "abc"
Check ownFix.GetErrorMsg(message) = "abc", "GetErrorMsg with a variable"
Check ownFix.g_oSession Is Nothing, "a new fix has no session"

Dim ownTest, otherRepository, schema, ownLog, ownFound
Set ownTest = CreateObject("PLOV204618.cSystemDimension_Test")
ownTest.g_lCurrentStep = 7
Check ownTest.g_lCurrentStep = 7, "g_lCurrentStep put and get"
Set otherRepository = CreateObject("VetroStandIn.Repository")
otherRepository.Build 3, 1
Set schema = otherRepository.Session.ObjectSource.Schema
Set ownTest.g_oSchema = schema
Set ownLog = CreateObject("VetroStandIn.TestLog")
Set ownFound = CreateObject("VetroStandIn.HostCollection")
result = ownTest.TestSystemDimension(ownLog, ownFound)
Check result = 1, "TestSystemDimension by name: " & result
Check ownFound.Count = 1, "TestSystemDimension found " & ownFound.Count
Check ownTest.g_lCurrentStep = 4, "g_lCurrentStep after the scan: " & ownTest.g_lCurrentStep
Check ownLog.EventCount = 7, "TestSystemDimension progress events: " & ownLog.EventCount

' The trace lines reached the file.
Dim trace, text, lines, line, enters, leaves
Set trace = fso.OpenTextFile(traceFile, 1)
text = trace.ReadAll
trace.Close
lines = Split(text, vbCrLf)
enters = 0
leaves = 0
For Each line In lines
    If line = "[cObjectNotInSchema_Fix][Function IFix_Execute] Function Enter" Then enters = enters + 1
    If line = "[cObjectNotInSchema_Fix][Function IFix_Execute] Function Leave" Then leaves = leaves + 1
Next
Check enters = 2 And leaves = 2, "the fixes' trace lines: " & enters & " Enter, " & leaves & " Leave"
Check lines(0) = "[cPLOV204618_TestCollection][Property Get ITestCollection_TestCollection] Function Enter", _
    "the first trace line: " & lines(0)
Check InStr(text, vbCrLf & "[cSystemHiearchy_Test][TestSystemDimension] Function Leave" & vbCrLf) > 0, _
    "the scan's Leave line"

If failures = 0 Then WScript.Echo "all checks passed"
WScript.Echo "END"
