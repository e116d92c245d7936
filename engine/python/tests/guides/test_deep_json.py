"""Texts nested past what the readers walk are refused, never a stack overflow; run in a child interpreter,
since the fault ended the process."""
from conftest import in_child


def test_deep_correctives_are_refused_in_every_place(q):
    lines = in_child(q, """
        deep = 300000 * "[" + 300000 * "]"
        for text in ['{"layers":' + deep + '}', '{"layers":[{"name":"x","offsets":{"1":' + deep + '}}]}']:
            try:
                q.Correctives.from_json(text)
                print("read")
            except ValueError as e:
                print(e)
        s = q.GroomSession()
        s.set_correctives_json('{"layers":[{"name":"x","offsets":' + deep + '}]}')
        s.view()
        print([e for e in s.input_errors if e.startswith("correctiveData")])
    """)
    message = "correctives: the text nests deeper than 512 levels"
    assert lines[:2] == [message, message]
    assert lines[2].startswith("['correctiveData") and message in lines[2]
