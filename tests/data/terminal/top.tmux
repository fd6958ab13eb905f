Tasks: 332 total,  34 running, 295 sleeping,   0 stopped,   3 zombie
%Cpu(s): 93.3 us,  6.4 sy,  0.0 ni,  0.2 id,  0.0 wa,  0.0 hi,  0.0 si,  0.1 st
MiB Mem :  24102.2 total,   8078.0 free,   7353.0 used,   9045.6 buff/cache
MiB Swap:      0.0 total,      0.0 free,      0.0 used.  16749.2 avail Mem

  PID USER      PR  NI    VIRT    RES    SHR S  %CPU  %MEM     TIME+ COMMAND
16192 root      20   0   20.0t 213160   5260 R  98.1   0.9   1:32.57 fuzz_term+
17994 root      20   0   20.0t 218584   5220 R  65.4   0.9   0:50.75 fuzz_term+
17995 root      20   0   20.0t 224340   5256 R  63.5   0.9   0:49.63 fuzz_term+
20660 root      20   0   84016  59084  20940 R  61.5   0.2   0:00.39 cc1plus
17992 root      20   0   20.0t 225716   5288 R  59.6   0.9   0:49.81 fuzz_term+
17993 root      20   0   20.0t 220836   5248 R  57.7   0.9   0:50.99 fuzz_term+
20659 root      20   0  107276  74544  21116 R  57.7   0.3   0:00.38 cc1plus
20257 root      20   0  323080 299384  28000 R  53.8   1.2   0:04.92 cc1plus
20253 root      20   0  345668 329580  28104 R  50.0   1.3   0:06.56 cc1plus
20256 root      20   0  311092 293948  27864 R  50.0   1.2   0:05.94 cc1plus
20649 root      20   0   81692  52860  21152 R  50.0   0.2   0:00.32 cc1plus
20651 root      20   0   86668  59340  21152 R  50.0   0.2   0:00.33 cc1plus
20656 root      20   0  105144  71308  21152 R  50.0   0.3   0:00.32 cc1plus
20264 root      20   0  237824 217372  27760 R  40.4   0.9   0:05.18 cc1plus
20067 root      20   0  210636 189620  27984 R  38.5   0.8   0:05.62 cc1plus
20229 root      20   0  342780 326136  28076 R  38.5   1.3   0:06.16 cc1plus
20248 root      20   0  306816 281076  27812 R  38.5   1.1   0:05.41 cc1plus

