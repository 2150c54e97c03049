' The plug-in's classes as a script reaches them: created by ProgID, called through
' IDispatch with literals, variables and omitted arguments.
Option Explicit

Dim failures
failures = 0

Sub Check(condition, what)
    If Not condition Then
        WScript.Echo "ERROR: " & what
        failures = failures + 1
    End If
End Sub

Dim collection, test, fix
Set collection = CreateObject("PLOV204618.cPLOV204618_TestCollection")
Set test = CreateObject("PLOV204618.cSystemDimension_Test")
Set fix = CreateObject("PLOV204618.cInvalidReference_Fix")

' The 32-bit member takes a plain put, of a literal and of a variable.
test.g_lCurrentStep = 7
Check test.g_lCurrentStep = 7, "g_lCurrentStep from a literal"
Dim stepValue
stepValue = 12
test.g_lCurrentStep = stepValue
Check test.g_lCurrentStep = 12, "g_lCurrentStep from a variable"

' Object members start empty and are assigned by reference; an object of another kind is
' a type mismatch.
Check collection.m_cTests Is Nothing, "m_cTests starts empty"
Check test.g_oSession Is Nothing, "g_oSession starts empty"
Set test.g_oSession = Nothing
Check test.g_oSession Is Nothing, "g_oSession assigned Nothing"
On Error Resume Next
Set test.g_oSession = fix
Check Err.Number = 13, "a fix assigned as session gives a type mismatch, not " & Err.Number
Err.Clear
On Error GoTo 0

' The traced members reach the class (no type mismatch on the way) and fail there: this
' thread has no logging service.
Dim message, result, reference
message = "abc"
reference = "Ref"
Dim calls(4), handedOut
On Error Resume Next
result = fix.GetErrorMsg()
calls(0) = Err.Number & " " & Err.Description
Err.Clear
result = fix.GetErrorMsg(message)
calls(1) = Err.Number & " " & Err.Description
Err.Clear
result = test.checkObjRefAsItemInTargetObj(Nothing, Nothing, "Target", reference, Empty, Nothing)
calls(2) = Err.Number & " " & Err.Description
Err.Clear
result = test.checkObjRefAsItemInTargetObj(Nothing, Nothing, message, reference, Empty, Nothing, False)
calls(3) = Err.Number & " " & Err.Description
Err.Clear
result = collection.CreateSystemDimensionTest(handedOut)
calls(4) = Err.Number & " " & Err.Description
Err.Clear
On Error GoTo 0
Dim index
For index = 0 To 4
    Check calls(index) = "91 No logging service in this thread", "traced call " & index & ": " & calls(index)
Next
Check message = "abc", "the text variable kept its value"

If failures = 0 Then WScript.Echo "all checks passed"
WScript.Echo "END"
