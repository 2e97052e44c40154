// Stand-ins for the host routines the corpus scripts call, so that fpc can compile them too.
unit hoststubs;

{$MODE DELPHIUNICODE}

interface

procedure SystemLog(const iMessage: string);
procedure ExecuteCommand(const iCommand: string);

implementation

procedure SystemLog(const iMessage: string);
begin
  WriteLn(iMessage);
end;

procedure ExecuteCommand(const iCommand: string);
begin
  WriteLn('> ', iCommand);
end;

end.
