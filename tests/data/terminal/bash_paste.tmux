bash-5.2# PS1='\[\e[38;2;90;200;250m\]paste\[\e[m\]$ '
paste$ echo pasted; printf '\e[48;2;1;2;3mX\e[m\n'
pasted
X
paste$ exit
exit


















