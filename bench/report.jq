# Joins the micro benchmarks' JSON and the end-to-end figures into one list,
# each figure with its target (the figure must not exceed it) and a verdict.
# Micro benchmark times are given in microseconds (median of the repetitions).
def micros($value; $unit):
  if $unit == "ns" then $value / 1000
  elif $unit == "ms" then $value * 1000
  elif $unit == "s" then $value * 1000000
  else $value end;

($targets | map({key: .key, value: .}) | from_entries) as $byKey
| [inputs
   | if has("benchmarks") then
       .benchmarks[]
       | select((.aggregate_name // "median") == "median")
       | {key: .run_name, label: .run_name,
          value: (if .error_occurred then null else micros(.real_time; .time_unit) end),
          unit: "us", note: (.error_message // "")}
     else .figures[] end]
# A target whose figure no run gave still gets its row.
| . as $measured
| . + [$targets[] | select(.key as $key | $measured | all(.key != $key))
       | {key, label: (.label // .key), value: null, unit: "", note: "not measured"}]
| map(. + {target: ($byKey[.key].target // null), label: ($byKey[.key].label // .label)})
| map(. + {status: (if .target == null then ""
                    elif .value == null then "n/a"
                    elif .value <= .target then "pass"
                    else "miss" end)})
| {machine: $machine, figures: .}
