' Run once before the class registrations are saved: the scripting host registers its own
' type library when it starts, which is no change of the server's.
WScript.Echo "ready"
