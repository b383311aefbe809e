" Vim syntax file for vnl descriptions (*.vnl).
" The keyword lists are checked against the generator's keyword table by the
" documentation tests: every keyword appears here exactly once.
if exists("b:current_syntax")
  finish
endif

syntax case ignore

syntax keyword vnlSection files procedures index on table var
syntax keyword vnlType int float date str ptr
syntax keyword vnlStatement if else while do switch break continue return goto
syntax keyword vnlStatement select find read write create delete link unlink scroll
syntax keyword vnlStatement printint printfloat printdate printstr sprintint sprintfloat sprintdate
syntax keyword vnlStatement cursor pause getkey strcpy edit
syntax keyword vnlFunction atoi atof atodate dateday datemonth dateyear makedate strcmp
syntax keyword vnlDirection esc up down left right pgup pgdn home end ins del

syntax match vnlNumber "\<\d\+\(\.\d*\)\=\>"
syntax match vnlNumber "\.\d\+\>"
syntax match vnlLabel "^\s*:\s*\h\w*"
syntax match vnlOperator "&&\|||\|==\|!=\|<=\|>=\|[-+*/%<>=!]"
" Of the items that match at one place, Vim takes the one defined last: the
" comment comes after the operators, or "/*" would be a division and a
" multiplication. A string ends at the next double quote, whatever stands
" before it: its backslashes are C escapes, but none of them holds a quote.
syntax region vnlComment start="/\*" end="\*/" contains=@Spell
syntax region vnlString start=+"+ end=+"+ contains=vnlEscape,vnlMenuSep
syntax match vnlEscape +\\\(\o\{1,3}\|x\x\+\|u\x\{4}\|U\x\{8}\|[^"]\)+ contained
syntax match vnlMenuSep +!+ contained

highlight default link vnlSection PreProc
highlight default link vnlType Type
highlight default link vnlStatement Statement
highlight default link vnlFunction Function
highlight default link vnlDirection Constant
highlight default link vnlComment Comment
highlight default link vnlString String
highlight default link vnlEscape SpecialChar
highlight default link vnlMenuSep Delimiter
highlight default link vnlNumber Number
highlight default link vnlLabel Label
highlight default link vnlOperator Operator

let b:current_syntax = "vnl"
