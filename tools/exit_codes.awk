# Finds the error codes that the programs' sources raise and the first words
# of the FATAL text that goes with each. Input: the source files (C++), given
# on the command line. Output: one tab-separated line per raise site,
#   <code> <TAB> <file> <TAB> <first words of the text>
# A raise site is
#   - a call of one of the stopping helpers below with an integer literal or
#     a named integer constant as its code argument; the text is the first
#     string literal among the arguments after the code;
#   - "throw <literal or constant>;"; the text is that of the nearest
#     "FATAL: " literal written before it in the same function, if any.
# Codes passed on in variables are left to the sites that give their value.

BEGIN {
  # helper name -> position of its code argument (1 = first)
  split("Fatal:2 Stop:2 ReportMismatch:2 CheckBounded:5 bracketError:1", pairs, " ")
  for (p in pairs) {
    split(pairs[p], kv, ":")
    raiser[kv[1]] = kv[2] + 0
  }
  nfiles = 0
}

FNR == 1 {
  if (nfiles > 0) scan_file(current)
  nfiles++
  current = FILENAME
  ntok = 0
  in_comment = 0
}

{ tokenize_line($0, FNR) }

END {
  if (nfiles > 0) scan_file(current)
  emit_all()
}

function add_token(text, type, line) {
  ntok++
  tok[ntok] = text
  typ[ntok] = type
  lin[ntok] = line
}

function tokenize_line(s, line,    i, n, c, j, word) {
  n = length(s)
  i = 1
  while (i <= n) {
    if (in_comment) {
      j = index(substr(s, i), "*/")
      if (j == 0) return
      i += j + 1
      in_comment = 0
      continue
    }
    c = substr(s, i, 1)
    if (c == " " || c == "\t" || c == "\r") { i++; continue }
    if (substr(s, i, 2) == "//") return
    if (substr(s, i, 2) == "/*") { in_comment = 1; i += 2; continue }
    if (c == "#" && ntok_line_start(s, i)) return  # preprocessor lines carry no raise
    if (c == "\"") {
      # string literal; escapes kept as written
      j = i + 1
      word = ""
      while (j <= n) {
        c = substr(s, j, 1)
        if (c == "\\") { word = word substr(s, j, 2); j += 2; continue }
        if (c == "\"") break
        word = word c
        j++
      }
      add_token(word, "S", line)
      i = j + 1
      continue
    }
    if (c == "'") {
      j = i + 1
      while (j <= n) {
        c = substr(s, j, 1)
        if (c == "\\") { j += 2; continue }
        if (c == "'") break
        j++
      }
      add_token(substr(s, i, j - i + 1), "C", line)
      i = j + 1
      continue
    }
    if (match(substr(s, i), /^[A-Za-z_][A-Za-z0-9_]*/)) {
      add_token(substr(s, i, RLENGTH), "I", line)
      i += RLENGTH
      continue
    }
    if (match(substr(s, i), /^[0-9][0-9A-Za-z_.']*/)) {
      add_token(substr(s, i, RLENGTH), "N", line)
      i += RLENGTH
      continue
    }
    if (substr(s, i, 2) == "::" || substr(s, i, 2) == "->") {
      add_token(substr(s, i, 2), "P", line)
      i += 2
      continue
    }
    add_token(c, "P", line)
    i++
  }
}

function ntok_line_start(s, i) {
  return substr(s, 1, i - 1) ~ /^[ \t]*$/
}

# The value of a code argument spanning tokens a..b, or "" when it is not a
# plain integer.
function code_value(a, b, file,    t) {
  if (a != b) return ""
  t = tok[a]
  if (typ[a] == "N" && t ~ /^[0-9]+$/) return t + 0
  if (typ[a] == "I") {
    if ((file SUBSEP t) in local_const) return local_const[file SUBSEP t]
    if (t in global_const) return global_const[t]
  }
  return ""
}

# The first words of a message: escapes and decoration dropped, at most
# eight words.
function first_words(text,    words, n, i, out) {
  gsub(/\\n|\\t/, " ", text)
  gsub(/\\"/, "\"", text)
  gsub(/\\\\/, "\\", text)
  gsub(/\|/, "/", text)
  gsub(/[-=*][-=*][-=*]+/, " ", text)
  gsub(/!!+/, " ", text)
  sub(/^FATAL: */, "", text)
  n = split(text, words, /[ \t]+/)
  out = ""
  for (i = 1; i <= n && i <= 40; i++) {
    if (words[i] == "") continue
    out = (out == "" ? words[i] : out " " words[i])
    if (split(out, dummy, " ") >= 8) break
  }
  return out
}

# Concatenated string literals from token k on (adjacent literals join).
function literal_at(k, last,    text) {
  text = ""
  while (k <= last && typ[k] == "S") { text = text tok[k]; k++ }
  return text
}

function record(code, file, text) {
  nsites++
  site_code[nsites] = code
  site_file[nsites] = file
  site_text[nsites] = text
}

function collect_constants(file,    k, j) {
  for (k = 1; k + 3 <= ntok; k++) {
    if (tok[k] != "constexpr" && tok[k] != "const") continue
    j = k + 1
    while (j <= ntok && typ[j] == "I" && j < k + 5) j++
    # tokens k+1 .. j-1 are the type and the name; then "= <int> ;"
    if (j - 1 <= k + 1 || tok[j] != "=" || typ[j + 1] != "N" || tok[j + 2] != ";") continue
    if (tok[j + 1] !~ /^[0-9]+$/) continue
    if (tok[j - 1] !~ /^k[A-Z]/) continue
    local_const[file SUBSEP tok[j - 1]] = tok[j + 1] + 0
    if (file ~ /\.h$/) global_const[tok[j - 1]] = tok[j + 1] + 0
  }
}

function scan_file(file,    k, j, depth, nargs, argstart, argend, pos, code, text, m, fname) {
  fname = file
  sub(/^\.\//, "", fname)
  collect_constants(file)
  for (k = 1; k < ntok; k++) {
    if (typ[k] == "I" && (tok[k] in raiser) && tok[k + 1] == "(") {
      # a definition or declaration names the parameter's type: skip it
      if (k > 1 && (tok[k - 1] == "void" || tok[k - 1] == "::" && tok[k - 3] == "void")) continue
      # split the arguments at the commas of depth 1
      depth = 0
      nargs = 1
      argstart[1] = k + 2
      for (j = k + 1; j <= ntok; j++) {
        if (tok[j] == "(" || tok[j] == "[" || tok[j] == "{") depth++
        else if (tok[j] == ")" || tok[j] == "]" || tok[j] == "}") {
          depth--
          if (depth == 0) break
        } else if (tok[j] == "," && depth == 1) {
          argend[nargs] = j - 1
          nargs++
          argstart[nargs] = j + 1
        }
      }
      argend[nargs] = j - 1
      pos = raiser[tok[k]]
      if (nargs < pos) continue
      code = code_value(argstart[pos], argend[pos], file)
      if (code == "") continue
      text = ""
      for (m = argstart[pos] + 1; m <= argend[nargs]; m++) {
        if (typ[m] == "S" && first_words(literal_at(m, argend[nargs])) != "") {
          text = first_words(literal_at(m, argend[nargs]))
          break
        }
      }
      record(code, fname, text)
    } else if (tok[k] == "throw" && tok[k + 2] == ";") {
      code = code_value(k + 1, k + 1, file)
      if (code == "") continue
      # the nearest FATAL entry written before it, within the function
      text = ""
      depth = 0
      for (m = k - 1; m >= 1 && m > k - 200; m--) {
        if (tok[m] == "}") depth++
        if (tok[m] == "{") {
          if (depth == 0 && tok[m - 1] == ")") break  # start of the function
          if (depth > 0) depth--
        }
        if (typ[m] == "S" && tok[m] ~ /^FATAL: /) {
          text = literal_at(m, m + 50)
          if (first_words(text) == "") {
            # "FATAL: " alone: the text follows in the next literal
            for (j = m + 1; j <= k && typ[j] != "S"; j++) {}
            text = literal_at(j, k)
          }
          text = first_words(text)
          break
        }
      }
      record(code, fname, text)
    }
  }
}

function emit_all(    i) {
  for (i = 1; i <= nsites; i++)
    printf "%d\t%s\t%s\n", site_code[i], site_file[i], site_text[i]
}
