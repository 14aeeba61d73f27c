# bash completion for flrload, flrpack and flrcheck. The options come from
# the tool's own --help, so that they are never out of date; the formats
# after -I and -O are the tools' own words; anything else is a file.

# The long options TOOL's help lists, each with "=" when it takes a value.
_flr_options()
{
	"$1" --help 2>/dev/null |
		sed -n 's/^  \(-[A-Za-z], \|    \)\(--[a-z][a-z-]*=\{0,1\}\).*/\2/p'
}

_flr_complete()
{
	local tool=${COMP_WORDS[0]##*/} cur=${COMP_WORDS[COMP_CWORD]} prev=
	((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
	local inputs="binary ihex srec elf" outputs="binary ihex srec"
	[ "$tool" = flrcheck ] && inputs="$inputs flr"
	COMPREPLY=()
	# flrload takes one record file and no option at all.
	if [ "$tool" = flrload ]; then
		compopt -o filenames 2>/dev/null
		COMPREPLY=($(compgen -f -- "$cur"))
		return
	fi
	# bash splits "--input-target=ihex" at the "=" unless told otherwise.
	if [ "$prev" = "=" ] && ((COMP_CWORD > 1)); then
		prev=${COMP_WORDS[COMP_CWORD - 2]}=
	fi
	case $prev in
	-I | --input-target=)
		COMPREPLY=($(compgen -W "$inputs" -- "$cur"))
		return
		;;
	-O | --output-target=)
		COMPREPLY=($(compgen -W "$outputs" -- "$cur"))
		return
		;;
	-o | -j | -R | --output= | --compare= | --symbols=)
		compopt -o filenames 2>/dev/null
		COMPREPLY=($(compgen -f -- "$cur"))
		return
		;;
	esac
	case $cur in
	--*=*)
		local option=${cur%%=*} value=${cur#*=}
		case $option in
		--input-target) COMPREPLY=($(compgen -P "$option=" -W "$inputs" -- "$value")) ;;
		--output-target) COMPREPLY=($(compgen -P "$option=" -W "$outputs" -- "$value")) ;;
		*) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -P "$option=" -f -- "$value")) ;;
		esac
		;;
	-*)
		COMPREPLY=($(compgen -W "$(_flr_options "${COMP_WORDS[0]}")" -- "$cur"))
		# An option that takes a value goes on with it, not a space.
		[[ ${COMPREPLY[*]} == *= ]] && compopt -o nospace 2>/dev/null
		;;
	*)
		compopt -o filenames 2>/dev/null
		COMPREPLY=($(compgen -f -- "$cur"))
		;;
	esac
}

complete -F _flr_complete flrload flrpack flrcheck
