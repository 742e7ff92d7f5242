// The bridge's transport in the program: the shell's object "shell" over
// Qt WebChannel.
(function connectShell() {
  return new Promise((resolve) => {
    new QWebChannel(qt.webChannelTransport, (channel) => {
      const shell = channel.objects.shell;
      resolve({
        send: (id, cmd, argsJson) => shell.call(id, cmd, argsJson),
        onReply: (fn) => shell.replied.connect(fn),
        onEvent: (fn) => shell.event_raised.connect(fn),
      });
    });
  });
})
