# fish completion for flrload, flrpack and flrcheck: the long options from
# the tool's own --help, the formats after -I and -O in the tools' own
# words, files otherwise. flrload takes one record file and no option.

function __flr_options
	$argv[1] --help 2>/dev/null | string replace -r -f '^  (?:-[A-Za-z], |    )--([a-z][a-z-]*).*' '$1'
end

complete -c flrload -F
for tool in flrpack flrcheck
	for option in (__flr_options $tool)
		complete -c $tool -l $option
	end
end
complete -c flrpack -s I -l input-target -x -a 'binary ihex srec elf'
complete -c flrcheck -s I -l input-target -x -a 'binary ihex srec elf flr'
complete -c flrcheck -s O -l output-target -x -a 'binary ihex srec'
complete -c flrpack -s o -l output -r -F
complete -c flrcheck -s o -l output -r -F
