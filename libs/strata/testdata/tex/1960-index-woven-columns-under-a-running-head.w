% A woven program whose index fills two columns over three pages, each page
% under its running head (folio, section mark, the part's title): each entry
% a name, a colon and the numbers of the sections that use it, closed by a
% stop, a long list wrapped under its name.
% Woven by cweave, typeset by pdftex (make_tex_fixtures.sh).
\def\title{\TeX\ KNOTS}
@* Introduction. This little program counts the knots a rigger ties in each coil of rope; every
name it keeps is listed in the index with the sections that use it.

@ @c an_output_file = and_and + app_repl + beg + buffer + byte_mem + case_and_and + case_control_text
  + case_dot_dot_dot + case_gt_eq + case_gt_gt + case_identifier + case_ignore + case_join +
  case_minus_gt_ast + case_output_defs_code + case_string + change_depth + check_change +
  confusion + cur_char + cur_end + cur_file_name + cur_line + cur_section_name + cur_val +
  eight_bits + eq_eq + fatal + flag + format_code + fprintf + fputs + gt_gt + hash_size + id_first
  + id_loc + id_lookup + if_section_start_make_pending + ignore + init_node + input_has_ended +
  input_ln + ishigh + islower + isxdigit + length + less + loc + lt_eq + name_pointer + name_ptr +
  names_match + plus_plus + print_prefix_name + print_where + printf;

@ @c an_output_file = app_repl + beg + byte_field + byte_mem_end + case_control_text +
  case_dot_dot_dot + case_eq_eq + case_gt_gt + case_identifier + case_ignore +
  case_output_defs_code + case_translit_code + changed_section + check_change + check_complete +
  confusion + cur_section_name + definition + eight_bits + false + feof + fopen + format_code +
  found + fp + gt_gt + hash_size + id_first + id_loc + ilk + include_depth + init_node + input_ln
  + ishigh + isspace + isupper + last_unnamed + loc + lt_eq + max_file_name_length + max_names +
  name_dir_end + name_len + name_ptr + or_or + plus_plus + print_prefix_name + print_section_name
  + print_where + putchar;

@ @c ac = add_section_name + an_output_file + argc + av + beg + bool + byte_mem + byte_start +
  case_control_text + case_dot_dot_dot + case_gt_gt + case_identifier + case_ignore + case_join +
  change_depth + change_limit + changing + check_change + check_complete + common_init + ctangle +
  cur_name + cur_section + definition + dest + eight_bits + end_output_files + err_print + feof +
  fopen + found_change + get_line + getenv + gt_gt + harmless_message + history + id_loc +
  idx_file + if_section_start_make_pending + ignore + input_has_ended + islower + isupper +
  keep_digit_separators + last + last_unnamed + len + loc + long_buf_size + lt_eq + name_dir +
  name_info + name_len + name_pointer + or_or + overflow + plus_plus + print_prefix_name + puts;

@ @c buffer = byte_mem_end + case_control_text + case_dot_dot_dot + case_minus_minus + case_ord +
  changed_section + compress + confusion + cur_char + cur_line + cur_name + cur_repl +
  cur_section_name + cur_state + definition + dest + dummy + eq_eq + extend_section_name + feof +
  format_code + found + found_change + found_out + fwrite + getenv + gt_eq + hash_pointer +
  identifier + ignore + ilk + init_node + input_has_ended + islower + isxalpha + isxdigit +
  keep_digit_separators + kk + last + last_unnamed + less + loc + long_buf_size + minus_gt_ast +
  name_dir + name_dir_end + name_len + or_or + par + print_stats + program;

@ @c add_section_name = buf_size + byte_field + byte_mem_end + case_colon_colon + case_constant +
  case_control_text + case_dot_dot_dot + case_eq_eq + case_format_code + case_identifier +
  case_ignore + case_join + case_minus_gt_ast + case_new_section + case_output_defs_code +
  check_change + comment_continues + common_init + compress + cur_byte + cur_repl +
  cur_section_name + definition + delim + eight_bits + end_field + first_chunk + format_code +
  found + found_change + found_out + getenv + history + id_loc + idx_file + ignore + ilk + init_p
  + isdigit + ishigh + isxdigit + last + len + less + loc + lt_eq + mark_error + max_names +
  name_dir_end + names_match + or_or + plus_plus + print_prefix_name + print_stats + printf +
  putchar;

@ @c ac = an_output_file + bool + byte_field + case_constant + case_dot_dot_dot + case_eq_eq +
  case_gt_gt + case_minus_gt_ast + case_minus_minus + case_output_defs_code + change_file_name +
  check_change + cur_name + cur_out_file + definition + dest + dummy + end_field + err_print +
  found + getenv + gt_eq + hash_size + history + id_loc + identifier_pointed_to_by_p + ignore +
  include_depth + init_node + init_p + isalpha + ishigh + isupper + last + last_unnamed + less +
  lt_eq + lt_lt + max_bytes + max_names + name_len + name_pointer + non_eq + or_or + overflow +
  plus_plus + prime_the_change_buffer + print_id + print_prefix_name + print_stats + printf +
  putchar + puts;

@ @c ac = app_repl + beg + bool + byte_field + byte_mem + byte_mem_end + byte_start + case_constant +
  case_control_text + case_identifier + case_minus_gt_ast + case_minus_minus +
  case_output_defs_code + change_depth + change_line + changed_section + check_change + compress +
  cur_byte + cur_char + cur_file + cur_line + cur_name + cur_out_file + cur_section_name +
  cur_state + definition + dest + dot_dot_dot + dummy + eight_bits + end_field + equiv_or_xref +
  err_print + fopen + found + found_out + getc + getenv + harmless_message + hex_flag + ignore +
  init_node + input_has_ended + ishigh + islower + join + keep_digit_separators + len + less + loc
  + minus_gt_ast + name_dir_end + name_pointer + names_match + or_or + par + print_id +
  print_where;

@ @c and_and = app_repl + argv + case_constant + case_dot_dot_dot + case_eq_eq + case_lt_lt +
  case_minus_gt_ast + case_minus_minus + case_string + change_depth + change_file + check_change +
  common_init + compress + cur_byte + cur_file_name + cur_file_name_end + cur_repl + equiv +
  extension + first_chunk + flag_change + fopen + format_code + found_web + get_output + hash_end
  + hash_size + id_first + identifier_pointed_to_by_p + ignore + init_p + input_ln + isupper +
  isxdigit + last_unnamed + length + llink + loc + long_buf_size + longest_name + max_names +
  name_dir + name_dir_end + name_len + name_pointer + or_or + overflow + period_ast + plus_plus +
  print_id + print_stats + print_where + putchar + puts;

@ @c bool = byte_mem + case_control_text + case_dot_dot_dot + case_minus_gt_ast + case_minus_minus +
  case_or_or + case_output_defs_code + case_string + change_depth + change_file + check_change +
  common_init + compress + confusion + cur_byte + cur_char + cur_line + cur_name + cur_section +
  fatal_message + fclose + first_chunk + format_code + found_change + found_out + fputs + get_line
  + getenv + hash_pointer + ilk + init_p + input_has_ended + input_ln + isdigit + ishigh +
  keep_digit_separators + kk + less + lines_dont_match + long_buf_size + lt_eq + max_names +
  minus_gt_ast + name_dir_end + name_len + name_pointer + par + pfirst + plus_plus + prefix_length
  + print_id + print_prefix_name + print_stats + print_where + putchar + puts;

@ @c ac = app_repl + argv + banner + bool + byte_mem + byte_start + case_constant + case_definition +
  case_eq_eq + case_gt_gt + case_minus_gt_ast + case_minus_minus + case_plus_plus + changing +
  compress + cur_name + definition + dest + equiv_or_xref + first_chunk + flag + format_code +
  found_out + gt_eq + gt_gt + hash + hash_size + id_loc + ilk + init_node + ishigh + islower +
  isupper + k_len + keep_digit_separators + kk + less + loc + minus_gt + mistake + name_dir +
  name_len + name_pointer + name_ptr + names_match + or_or + plus_plus + print_section_name +
  print_where + putchar + puts;

@ @c ac = app_repl + argv + bool + byte_field + case_format_code + case_identifier + case_ignore +
  case_join + case_minus_gt_ast + case_minus_minus + case_output_defs_code + changed_section +
  check_change + colon_colon + cur_byte + cur_file_name_end + cur_line + cur_out_file + cur_state
  + definition + dest + eight_bits + end_field + end_output_files + equiv_or_xref + fclose +
  first_chunk + fopen + found_out + getc + gt_gt + hash + hash_pointer + hash_size +
  identifier_pointed_to_by_p + ignore + init_node + init_p + input_has_ended + isupper +
  keep_digit_separators + kk + len + length + less + long_buf_size + lt_eq + max_names +
  minus_gt_ast + minus_minus + name_dir + name_dir_end + name_pointer + names_match + new_line +
  print_prefix_name + printf + puts;

@ @c beg = case_and_and + case_constant + case_dot_dot_dot + case_eq_eq + case_gt_gt +
  case_identifier + case_minus_gt_ast + case_new_section + case_plus_plus + change_depth +
  changed_section + check_change + common_init + cur_file_name_end + cur_section_name_char + dest
  + dummy + end_field + eq_eq + err_print + first_chunk + format_code + found + found_change +
  found_out + getc + gt_eq + hash_end + hash_pointer + hex_flag + id_loc +
  identifier_pointed_to_by_p + ignore + input_ln + isupper + llink + long_buf_size + lt_lt +
  name_info + name_pos + names_match + new_line + or_or + pfirst + print_stats + print_where +
  printf + putchar + puts;

@ @c ac = bad_extension + beg + byte_start + case_control_text + case_gt_gt + case_ignore + case_join
  + case_minus_gt_ast + case_minus_minus + case_output_defs_code + case_section_number +
  change_depth + change_file_name + change_limit + change_pending + changed_section + changing +
  compress + confusion + cur_byte + cur_name + cur_section_name + dest + dummy + eight_bits +
  end_field + err_print + error_message + false + fatal + feof + fflush + first_chunk + fopen +
  found_out + getenv + gt_gt + hash_size + hex_flag + identifier_pointed_to_by_p +
  if_section_start_make_pending + init_p + input_has_ended + islower + isupper + isxdigit +
  keep_digit_separators + length + loc + make_xrefs + mark_harmless + max_files + max_texts +
  minus_gt_ast + name_dir + name_dir_end + name_len + plus_plus + print_prefix_name + print_stats
  + printf + puts;

@ @c argc = bool + boolean + byte_mem + case_control_text + case_definition + case_minus_minus +
  case_output_defs_code + change_limit + changed_section + check_complete + common_init + cur_byte
  + cur_char + cur_line + cur_name + cur_section_name + definition + dest + dot_pos + eight_bits +
  end_field + first + first_chunk + flush_buffer + found_change + fputs + getenv + gt_eq + gt_gt +
  hash_size + id_loc + idx_file_name + ignore + ilk + init_node + input_has_ended +
  is_long_comment + isalpha + islower + isspace + kk + len + length + lt_eq + max_file_name_length
  + minus_gt + minus_gt_ast + name_dir + name_len + names_match + or_or + overflow + prefix_length
  + print_stats + printf + putchar;

@ @c ac = active_file + an_output_file + app_repl + buffer_end + byte_field + byte_mem_end +
  case_colon_colon + case_dot_dot_dot + case_eq_eq + case_format_code + case_identifier +
  case_ignore + case_join + case_ord + case_output_defs_code + case_section_number + ccode +
  change_line + changed_section + check_change + common_init + compress + dest + dot_pos +
  eight_bits + false + feof + format_code + found + found_change + getenv + gt_gt + hash_pointer +
  hash_size + history + id_loc + identifier_pointed_to_by_p + if_section_start_make_pending +
  ignore + init_p + input_has_ended + ishigh + islower + ispref + isxdigit + j_len + kk +
  last_unnamed + less + long_buf_size + main + max_file_name_length + minus_gt_ast + name_len +
  name_pointer + overflow + plus_plus + print_prefix_name + print_stats + print_where + printf +
  putchar;

@ @c ac = app_repl + beg + case_colon_colon + case_control_text + case_definition + case_dot_dot_dot
  + case_gt_gt + case_identifier + case_lt_eq + case_minus_gt + case_minus_gt_ast +
  case_minus_minus + case_new_section + case_output_defs_code + change_depth + changed_section +
  comment_continues + common_init + compress + constant + cur_byte + cur_line + cur_text +
  definition + eq_eq + err_print + fflush + file_name + found_change + getc + gt_gt + hash +
  history + identifier_pointed_to_by_p + idx_file + ignore + ilk + init_node + input_has_ended +
  input_ln + ishigh + isupper + isxdigit + kk + length + less + lt_eq + max_texts + max_toks +
  minus_gt + name_dir_end + names_match + new_line + plus_plus + print_prefix_name +
  print_section_name + print_where + printf;

@ @c ac = an_output_file + app_repl + argv + byte_field + case_control_text + case_format_code +
  case_gt_gt + case_ignore + case_minus_gt_ast + case_minus_minus + case_output_defs_code +
  change_depth + change_file_name + changed_section + check_change + common_init + compress +
  confusion + cur_line + cur_name + cur_state + dest + eight_bits + err_print + false + fclose +
  feof + first_chunk + format_code + found + found_change + found_out + found_web + hash_size +
  id_first + identifier_pointed_to_by_p + ilk + init_p + input_has_ended + input_ln + isdigit +
  ishigh + islower + last + last_unnamed + len + length + less + loc + lt_eq + max_files +
  max_names + minus_gt_ast + name_dir_end + name_len + names_match + period_ast + pfirst +
  print_prefix_name + print_section_name + puts;

@ @c ac = add_section_name + app_repl + argc + byte_field + byte_mem_end + case_dot_dot_dot +
  case_identifier + change_file_name + changed_section + colon_colon + common_init + compress +
  confusion + ctangle + cur_name + cur_section_name + cweave + end_field + err_print + fclose +
  feof + file_name + found_out + get_line + get_output + gt_eq + gt_gt + history + id_loc +
  idx_file + if_section_start_make_pending + init_node + input_has_ended + islower + isspace +
  isupper + keep_digit_separators + len + lines_dont_match + llink + loc + lt_eq + macro +
  name_len + or_or + prefix_length + print_stats + print_where + putchar;

@ @c ac = an_output_file + app_repl + bool + byte_field + byte_mem + byte_mem_end + case_colon_colon
  + case_constant + case_format_code + case_gt_gt + case_ignore + case_join + case_minus_minus +
  case_plus_plus + change_depth + changed_section + common_init + confusion + cur_byte + cur_line
  + cur_name + cur_out_file + cur_section_name_char + definition + eight_bits + err_print + feof +
  first_chunk + fopen + getc + getenv + gt_gt + hash_pointer + hash_size + hex_flag + history +
  id_loc + init_node + init_p + input_ln + ishigh + islower + isupper + kk + last + last_unnamed +
  loc + longest_name + lt_lt + mark_harmless + max_include_depth + minus_gt + minus_gt_ast +
  name_dir + name_len + names_match + or_or + phase + plus_plus + prefix_length + print_stats +
  print_where + printf + ptrdiff_t + putchar;

@ @c alt_web_file_name = an_output_file + and_and + beg + byte_field + byte_mem_end + byte_ptr +
  byte_start + case_and_and + case_colon_colon + case_control_text + case_definition + case_eq_eq
  + case_ignore + case_join + change_depth + change_file_name + changed_section + common_init +
  compress + confusion + cur_byte + cur_char + cur_file_name_end + cur_name + cur_out_file +
  definition + dummy + eight_bits + end_field + feof + fputs + getenv + greater + harmless_message
  + history + ignore + init_p + input_has_ended + is_long_comment + ishigh + isupper + last + len
  + length + less + limit + llink + loc + lt_eq + macro + mark_harmless + minus_gt + minus_gt_ast
  + name_dir + names_match + plus_plus + prefix + print_prefix_name + print_section_name +
  print_stats + print_where + printf + putchar + puts;

@ @c an_output_file = byte_field + byte_mem + byte_mem_end + byte_start + case_colon_colon +
  case_constant + case_dot_dot_dot + case_eq_eq + case_gt_gt + case_identifier + case_ignore +
  case_join + case_plus_plus + case_section_name + case_translit_code + change_buffer +
  change_depth + changed_section + check_change + common_init + compress + cur_byte + cur_line +
  cur_name + cur_state + definition + done + eight_bits + fatal + first_chunk + flags +
  format_code + found_change + found_web + fp + greater + history + id_loc + identifier + idx_file
  + ignore + ilk + init_node + isdigit + isupper + k_len + last + less + max_names + name_pointer
  + or_or + printf + ptrdiff_t + putchar + puts;

@ @c ac = beg + bool + byte_field + byte_mem + case_control_text + case_dot_dot_dot + case_gt_gt +
  case_identifier + case_ignore + case_period_ast + change_depth + change_file_name + check_change
  + common_init + cur_line + cur_out_file + cur_section_name + cur_section_name_char + cur_state +
  dest + eight_bits + equiv_or_xref + first_chunk + flag + flush_buffer + fopen + format_code +
  found + found_change + found_out + fp + get_next + getenv + gt_gt + harmless_message + hex_flag
  + id_loc + idx_file + init_p + input_has_ended + isdigit + ishigh + isupper + isxalpha +
  isxdigit + kk + last + length + less + long_buf_size + lt_eq + mark_error + mark_harmless +
  max_names + max_sections + minus_gt_ast + name_dir_end + name_info + name_pointer + pfirst +
  print_prefix_name + print_section_name + print_stats + puts;

@ @c add_section_name = app_repl + argc + buffer + case_constant + case_control_text +
  case_format_code + case_non_eq + change_depth + compress + control_text + cur_byte + cur_end +
  cur_line + cur_name + definition + flag + fopen + found_change + found_out + getc + hash +
  hash_size + hex_flag + id_loc + identifier_pointed_to_by_p + if_section_start_make_pending +
  init_p + input_ln + is_long_comment + isdigit + ishigh + islower + isxdigit +
  keep_digit_separators + last_unnamed + len + loc + long_buf_size + lt_eq + minus_gt +
  minus_gt_ast + name_dir_end + name_len + name_pointer + name_pos + names_match + or_or +
  overflow + par + plus_plus + print_prefix_name + print_stats + putchar;

@* Index. Here are the numbers of the sections where each name of the program is used,
so that the reader can follow a name through the program from the place where it is
first set to every place that counts on it.
