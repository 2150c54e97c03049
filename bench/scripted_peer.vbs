' The scan of the system dimension written as a script, the way a competent user without
' the plug-in would write it, raced against the plug-in's own scan of the same repository
' run from this script. Both reach the registered stand-ins through the same objects, and
' both are timed alike: by the one clock a script has (Timer), warm, in rounds that
' alternate their order, each timing as many scans back to back as make it long against
' the clock's tick, medians reported.
'
'   cscript //nologo scripted_peer.vbs ITEMS ROUNDS
'
' One item in a hundred dangles. Prints
'   plugin_ms=<median> script_ms=<median> speedup=<median of the rounds' script/plug-in>
'   speedup_low=<lowest> speedup_high=<highest> rounds=<n>
'   plugin_scans_per_timing=<n> script_scans_per_timing=<n> found=<records>
' A run whose scans disagree prints "ERROR: ..." instead and ends with exit status 1.
Option Explicit

Const kProblemStart = "Error [function CheckObjRefAsItemInTargetObj()]: Schema.SystemDimension's item "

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

' The scan as a script: every item's Info read once and resolved; only for an item that
' does not resolve its Name and Type, a problem record with the plug-in's related objects
' and the problem event; the plug-in's progress events. Gives the number of records.
Function ScriptScan(session, log, problems)
    Dim holder, count, position, info, dangles, problem
    Set holder = session.ObjectSource.Project.Schema.SystemDimension
    count = holder.Count
    log.LogEvent 3, " " & (count + 2)
    log.LogEvent 2, " 1"
    For position = 1 To count
        Set info = holder(position).Info
        On Error Resume Next
        info.Resolve 127, Nothing, 0, 0
        dangles = Err.Number <> 0
        On Error GoTo 0
        If dangles Then
            Err.Clear
            problem = kProblemStart & position & " (" & info.Name & ") refers to an invalid Attribute."
            problems.Add Array(problem, "Attribute", CLng(info.Type), holder, position)
            log.LogEvent 6, problem
        End If
        log.LogEvent 2, " " & (position + 1)
    Next
    log.LogEvent 2, " " & (count + 2)
    ScriptScan = problems.Count
End Function

' Milliseconds of one scan by the script, the mean of `scans` scans back to back, their
' records checked.
Function TimeScript(session, expected, scans)
    Dim logs, problems, started, found, scan
    ReDim logs(scans - 1)
    ReDim problems(scans - 1)
    For scan = 0 To scans - 1
        Set logs(scan) = CreateObject("VetroStandIn.TestLog")
        Set problems(scan) = CreateObject("VetroStandIn.Collection")
    Next
    started = Timer
    For scan = 0 To scans - 1
        found = ScriptScan(session, logs(scan), problems(scan))
    Next
    TimeScript = MillisecondsSince(started) / scans
    If found <> expected Then Fail "the script found " & found & " records, not " & expected
End Function

' Milliseconds of one scan by the plug-in, as a host runs it, the mean of `scans` scans
' back to back, their records checked.
Function TimePlugin(test, session, expected, scans)
    Dim logs, found, started, result, scan
    ReDim logs(scans - 1)
    ReDim found(scans - 1)
    For scan = 0 To scans - 1
        Set logs(scan) = CreateObject("VetroStandIn.TestLog")
        Set found(scan) = CreateObject("VetroStandIn.HostCollection")
    Next
    started = Timer
    For scan = 0 To scans - 1
        result = test.Execute(session, logs(scan), found(scan))
    Next
    TimePlugin = MillisecondsSince(started) / scans
    If result <> 1 Or found(scans - 1).Count <> expected Then Fail "the plug-in's scan gave " & result & " with " & found(scans - 1).Count & " records"
End Function

' How many scans back to back make one timing span at least kTimedMilliseconds, so that
' the clock's ticks (1/128 s under Wine) move a timing by 3 % at most.
Const kTimedMilliseconds = 250
Function ScansPerTiming(milliseconds)
    If milliseconds >= kTimedMilliseconds Then
        ScansPerTiming = 1
    ElseIf milliseconds <= 0 Then
        ScansPerTiming = 64
    Else
        ScansPerTiming = Int(kTimedMilliseconds / milliseconds) + 1
    End If
End Function

Function Median(values)
    Dim sorted, i, j, value
    sorted = values
    For i = 1 To UBound(sorted)
        value = sorted(i)
        j = i - 1
        Do While j >= 0
            If sorted(j) <= value Then Exit Do
            sorted(j + 1) = sorted(j)
            j = j - 1
        Loop
        sorted(j + 1) = value
    Next
    If (UBound(sorted) + 1) Mod 2 = 1 Then
        Median = sorted(UBound(sorted) \ 2)
    Else
        Median = (sorted(UBound(sorted) \ 2) + sorted(UBound(sorted) \ 2 + 1)) / 2
    End If
End Function

Function Text(number)
    Text = Replace(CStr(number), ",", ".")
End Function

Sub Main()
    Dim items, rounds, repository, dangling, index, session, host, collection, tests, test
    items = CLng(WScript.Arguments(0))
    rounds = CLng(WScript.Arguments(1))

    Set repository = CreateObject("VetroStandIn.Repository")
    ReDim dangling(items \ 100 - 1)
    For index = 0 To UBound(dangling)
        dangling(index) = (index + 1) * 100
    Next
    repository.Build items, dangling
    Set session = repository.Session

    Set host = CreateObject("VetroStandIn.TestHost")
    Set collection = CreateObject("PLOV204618.cPLOV204618_TestCollection")
    Set tests = host.View(collection, "ITestCollection").TestCollection("")
    Set test = host.View(tests.Item(1), "ITest")

    ' Warm-up, not counted: the first scans of a process are slower, whatever runs them;
    ' it also tells how many scans each timing takes.
    Dim expected, pluginScans, scriptScans
    expected = UBound(dangling) + 1
    pluginScans = ScansPerTiming(TimePlugin(test, session, expected, 4))
    scriptScans = ScansPerTiming(TimeScript(session, expected, 1))

    ' Arrays are declared plainly before their ReDim: Wine's VBScript crashes on a ReDim
    ' of an array declared as "Dim a()".
    Dim pluginMs, scriptMs, speedups, round, low, high
    ReDim pluginMs(rounds - 1)
    ReDim scriptMs(rounds - 1)
    ReDim speedups(rounds - 1)
    For round = 0 To rounds - 1
        If round Mod 2 = 0 Then
            pluginMs(round) = TimePlugin(test, session, expected, pluginScans)
            scriptMs(round) = TimeScript(session, expected, scriptScans)
        Else
            scriptMs(round) = TimeScript(session, expected, scriptScans)
            pluginMs(round) = TimePlugin(test, session, expected, pluginScans)
        End If
        If pluginMs(round) <= 0 Then Fail "a scan by the plug-in took no time on the script's clock"
        speedups(round) = scriptMs(round) / pluginMs(round)
        If round = 0 Then
            low = speedups(0)
            high = speedups(0)
        End If
        If speedups(round) < low Then low = speedups(round)
        If speedups(round) > high Then high = speedups(round)
    Next

    WScript.Echo "plugin_ms=" & Text(Median(pluginMs)) & " script_ms=" & Text(Median(scriptMs)) & _
                 " speedup=" & Text(Median(speedups)) & " speedup_low=" & Text(low) & " speedup_high=" & Text(high) & _
                 " rounds=" & rounds & " plugin_scans_per_timing=" & pluginScans & _
                 " script_scans_per_timing=" & scriptScans & " found=" & expected
End Sub

Main
