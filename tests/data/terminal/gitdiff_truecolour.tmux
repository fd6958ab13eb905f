-echo           7/tcp
+TCP/streammux          1/TCP/stream                            ; TCP port servi
ce multiplexer
+echo           7/TCP/stream
 echo           7/udp
-discard                9/tcp           sink null
+discard                9/TCP/stream            sink null
 discard                9/udp           sink null
-systat         11/tcp          users
-daytime                13/tcp
+systat         11/TCP/stream           users
+daytime                13/TCP/stream
 daytime                13/udp
-netstat                15/tcp
-qotd           17/tcp          quote
-chargen                19/tcp          ttytst source
+netstat                15/TCP/stream
+qotd           17/TCP/stream           quote
+chargen                19/TCP/stream           ttytst source
 chargen                19/udp          ttytst source
-ftp-data       20/tcp
-ftp            21/tcp
+ftp-data       20/TCP/stream

