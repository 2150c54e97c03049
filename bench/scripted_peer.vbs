' The scan of the system dimension written as a script, as a user without the plug-in
' would write it, timed against the plug-in's own scan of the same repository; both reach
' the registered stand-ins through the same objects.
'
'   cscript //nologo scripted_peer.vbs ITEMS
'
' One item in a hundred dangles. Prints "plugin_ms=<ms> script_ms=<ms> found=<n>"; a run
' whose scans disagree prints "ERROR: ..." instead and ends with exit status 1.
Option Explicit

Const kPluginRuns = 2
Const kProblemStart = "Error [function CheckObjRefAsItemInTargetObj()]: Schema.SystemDimension's item "

Dim items
items = CLng(WScript.Arguments(0))

' Milliseconds since started (a Timer reading), across midnight too.
Function MillisecondsSince(started)
    Dim seconds
    seconds = Timer - started
    If seconds < 0 Then seconds = seconds + 86400
    MillisecondsSince = seconds * 1000
End Function

Sub Fail(what)
    WScript.Echo "ERROR: " & what
    WScript.Quit 1
End Sub

Dim repository, dangling, index
Set repository = CreateObject("VetroStandIn.Repository")
ReDim dangling(items \ 100 - 1)
For index = 0 To UBound(dangling)
    dangling(index) = (index + 1) * 100
Next
repository.Build items, dangling
Dim session
Set session = repository.Session

' The plug-in's scan, as a host runs it.
Dim host, collection, tests, test, log, found, result, started, run, pluginMs
Set host = CreateObject("VetroStandIn.TestHost")
Set collection = CreateObject("PLOV204618.cPLOV204618_TestCollection")
Set tests = host.View(collection, "ITestCollection").TestCollection("")
Set test = host.View(tests.Item(1), "ITest")
pluginMs = 0
For run = 1 To kPluginRuns
    Set log = CreateObject("VetroStandIn.TestLog")
    Set found = CreateObject("VetroStandIn.HostCollection")
    started = Timer
    result = test.Execute(session, log, found)
    pluginMs = pluginMs + MillisecondsSince(started)
    If result <> 1 Or found.Count <> UBound(dangling) + 1 Then Fail "the plug-in's scan gave " & result & " with " & found.Count & " records"
Next
pluginMs = pluginMs / kPluginRuns

' The same scan as a script: every item fetched, its Info and Type read, its record's Name
' read and Resolve tried; a problem record with the same related objects for every item
' that does not resolve; the same progress events.
Dim holder, count, position, item, typeCode, record, name, dangles, problem, problems, scriptMs
Set log = CreateObject("VetroStandIn.TestLog")
Set problems = CreateObject("VetroStandIn.Collection")
started = Timer
Set holder = session.ObjectSource.Project.Schema.SystemDimension
count = holder.Count
log.LogEvent 3, " " & (count + 2)
log.LogEvent 2, " 1"
For position = 1 To count
    Set item = holder(position)
    typeCode = CLng(item.Info.Type)
    Set record = item.Info
    name = record.Name
    On Error Resume Next
    record.Resolve 127, Nothing, 0, 0
    dangles = Err.Number <> 0
    Err.Clear
    On Error GoTo 0
    If dangles Then
        problem = kProblemStart & position & " (" & name & ") refers to an invalid Attribute."
        problems.Add Array(problem, "Attribute", typeCode, holder, position)
        log.LogEvent 6, problem
    End If
    log.LogEvent 2, " " & (position + 1)
Next
log.LogEvent 2, " " & (count + 2)
scriptMs = MillisecondsSince(started)
If problems.Count <> found.Count Then Fail "the script found " & problems.Count & ", the plug-in " & found.Count

WScript.Echo "plugin_ms=" & Replace(CStr(pluginMs), ",", ".") & " script_ms=" & Replace(CStr(scriptMs), ",", ".") & " found=" & problems.Count
